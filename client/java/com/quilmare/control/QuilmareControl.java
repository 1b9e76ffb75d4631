// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import java.io.IOException;
import java.net.ProtocolException;
import java.net.SocketTimeoutException;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Duration;
import java.util.List;
import java.util.Objects;
import java.util.Optional;

/**
 * The JVM application's side of the launcher: the control socket and the
 * tunnel settings file.
 *
 * <p>QuilmareLauncher starts the JVM application with the path of its control
 * socket in the environment variable {@code QUILMARE_SOCKET}. The socket lies
 * in the launcher's data directory, {@code <home>/Library/Application
 * Support/Quilmare}, and so does the settings file, which the launcher reads
 * afresh on every "start".
 *
 * <p>The static methods that talk to the launcher use the socket that
 * {@code QUILMARE_SOCKET} names and the default time-outs of
 * {@link ControlClient}; {@link #client()} gives a client whose time-outs can
 * be set. Every method is thread-safe: each call has a connection of its own.
 * Each blocks the calling thread, within its time-outs, so none should run on
 * a user interface's event thread; {@link #watch} tells its answers on a
 * thread of its own.
 */
public final class QuilmareControl {

    /** The environment variable that holds the control socket path. */
    public static final String SOCKET_VARIABLE = "QUILMARE_SOCKET";

    /** The settings file's name in the data directory. */
    public static final String SETTINGS_FILE_NAME = "vpn-tunnel-config.json";

    /** The commands that {@link #send} sends. */
    public enum Command {
        /** Start the tunnel with the settings file as it is now. */
        START("start"),
        /** Stop the tunnel. */
        STOP("stop");

        private final String word;

        Command(String word) {
            this.word = word;
        }

        /** The word sent on the socket. */
        public String word() {
            return word;
        }
    }

    /** The states of a tunnel, as the launcher's answers name them. */
    public enum TunnelState {
        /** There is no configuration of the application's to start. */
        INVALID("invalid"),
        /** The configuration's tunnel is down. */
        DISCONNECTED("disconnected"),
        /** The tunnel is coming up. */
        CONNECTING("connecting"),
        /** The tunnel is up. */
        CONNECTED("connected"),
        /** The tunnel was up and is coming up again. */
        REASSERTING("reasserting"),
        /** The tunnel is going down. */
        DISCONNECTING("disconnecting"),
        /**
         * The launcher could not tell the state (the status's reason says
         * why), or it named a state that this client does not know, as a
         * newer launcher may.
         */
        UNKNOWN("unknown");

        private final String word;

        TunnelState(String word) {
            this.word = word;
        }

        /** The word in the launcher's answer. */
        public String word() {
            return word;
        }

        /** The state that {@code word} names: {@link #UNKNOWN} for a word not listed here. */
        public static TunnelState ofWord(String word) {
            for (TunnelState state : values()) {
                if (state.word.equals(word)) {
                    return state;
                }
            }
            return UNKNOWN;
        }
    }

    /**
     * One answer of the launcher: the tunnel's state and the answer's second
     * line, when it has one.
     *
     * <p>The second line, {@link #reason()}, is one of three: the failure of
     * the last start taken, which stays until a later start has its tunnel
     * started ({@link #lastStartFailure()}); why the tunnel failed after it
     * was started, until a later start is taken ({@link #tunnelFailure()});
     * or, with {@link TunnelState#UNKNOWN}, why the launcher could not tell
     * the state ({@code "status error: ..."}).
     */
    public record Status(TunnelState state, Optional<String> reason) {

        // The steps of a start whose failures the launcher tells with their
        // own line, as standard error has it without "Quilmare Launcher: ".
        private static final List<String> START_FAILURES = List.of(
                "saveToPreferences error: ", "loadAllFromPreferences error: ",
                "loadFromPreferences error: ", "startVPNTunnel error: ", "settings error: ");

        public Status {
            Objects.requireNonNull(state, "state");
            Objects.requireNonNull(reason, "reason");
        }

        /**
         * The reason when it is the failure of the last start that the
         * launcher took and no later start has had its tunnel started: a line
         * that begins {@code "saveToPreferences error: "},
         * {@code "loadAllFromPreferences error: "},
         * {@code "loadFromPreferences error: "}, {@code "startVPNTunnel error: "}
         * or {@code "settings error: "}.
         */
        public Optional<String> lastStartFailure() {
            return reason.filter(Status::isStartFailure);
        }

        /**
         * The reason when it tells why the tunnel failed after it was started
         * (for instance {@code "the tunnel failed: ..."}): any reason but a
         * start's failure, with a state other than {@link TunnelState#UNKNOWN}.
         */
        public Optional<String> tunnelFailure() {
            return state == TunnelState.UNKNOWN ? Optional.empty()
                    : reason.filter(line -> !isStartFailure(line));
        }

        private static boolean isStartFailure(String line) {
            return START_FAILURES.stream().anyMatch(line::startsWith);
        }
    }

    /**
     * What {@link #startAndWait} came to: {@code failure} empty when the
     * tunnel is connected, or the line that tells why this start failed (its
     * start's failure or its tunnel's); {@code status} the launcher's answer
     * that decided it.
     */
    public record StartOutcome(Status status, Optional<String> failure) {
        public StartOutcome {
            Objects.requireNonNull(status, "status");
            Objects.requireNonNull(failure, "failure");
        }

        /** Whether the tunnel is connected. */
        public boolean connected() {
            return failure.isEmpty();
        }
    }

    private QuilmareControl() {
    }

    /**
     * A client of the launcher that started this application, with the
     * default time-outs: {@link ControlClient#fromEnvironment()}.
     *
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     */
    public static ControlClient client() {
        return ControlClient.fromEnvironment();
    }

    /**
     * Sends one command and waits until the launcher has taken it: {@link
     * ControlClient#send}.
     *
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     * @throws SocketTimeoutException when connecting or the launcher's close
     *     takes longer than its time-out
     * @throws IOException when the socket cannot be reached or the connection fails
     */
    public static void send(Command command) throws IOException {
        client().send(command);
    }

    /**
     * Asks the launcher for the tunnel's state: {@link ControlClient#status}.
     *
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     * @throws SocketTimeoutException when connecting or the answer takes
     *     longer than its time-out
     * @throws ProtocolException when the launcher answers with no line at all
     * @throws IOException when the socket cannot be reached or the connection fails
     */
    public static Status status() throws IOException {
        return client().status();
    }

    /**
     * Follows the tunnel's state: {@link ControlClient#watch}.
     *
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     * @throws SocketTimeoutException when connecting takes longer than its time-out
     * @throws IOException when the socket cannot be reached or the connection fails
     */
    public static StatusWatch watch(StatusWatch.Listener listener) throws IOException {
        return client().watch(listener);
    }

    /**
     * Starts the tunnel and waits until it is connected or this start has
     * failed: {@link ControlClient#startAndWait}.
     *
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     * @throws SocketTimeoutException when neither came within {@code timeout}
     * @throws IOException when the socket cannot be reached, the connection
     *     fails or the launcher ends the watch first
     */
    public static StartOutcome startAndWait(Duration timeout) throws IOException {
        return client().startAndWait(timeout);
    }

    /**
     * Stops the tunnel and waits until it is down: {@link ControlClient#stopAndWait}.
     *
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     * @throws SocketTimeoutException when the tunnel was not down within {@code timeout}
     * @throws IOException when the socket cannot be reached, the connection
     *     fails or the launcher ends the watch first
     */
    public static Status stopAndWait(Duration timeout) throws IOException {
        return client().stopAndWait(timeout);
    }

    /**
     * The control socket path, from {@code QUILMARE_SOCKET}.
     *
     * @throws IllegalStateException when the variable is not set or empty,
     *     as when the application was not started by the launcher
     */
    public static Path socketPath() {
        String path = System.getenv(SOCKET_VARIABLE);
        if (path == null || path.isEmpty()) {
            throw new IllegalStateException(SOCKET_VARIABLE
                    + " is not set: the application must be started by QuilmareLauncher");
        }
        return Path.of(path);
    }

    /**
     * The settings file path: {@value #SETTINGS_FILE_NAME} beside the control
     * socket, in the launcher's data directory.
     *
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     */
    public static Path settingsPath() {
        return socketPath().resolveSibling(SETTINGS_FILE_NAME);
    }

    /**
     * Replaces the settings file with {@code settings}, so that the launcher
     * reads either the old file or the new one whole, never a part: the text
     * goes to a temporary file in the same directory, is forced to disk and is
     * then renamed over the settings file. The file holds credentials and is
     * readable by its owner alone (mode 0600). The data directory is created
     * when it is missing. Blocks until the file is on disk.
     *
     * @return the settings file path
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     * @throws IllegalArgumentException when a text holds an unpaired surrogate
     * @throws IOException when the file cannot be written; the old file, if
     *     any, is then left as it was
     */
    public static Path writeSettings(TunnelSettings settings) throws IOException {
        Path target = settingsPath();
        ByteBuffer bytes = utf8(settings.toJson());
        Path directory = target.getParent();
        Files.createDirectories(directory);
        Path temporary = Files.createTempFile(directory, "." + SETTINGS_FILE_NAME, ".tmp",
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
        try {
            try (FileChannel file = FileChannel.open(temporary, StandardOpenOption.WRITE)) {
                while (bytes.hasRemaining()) {
                    file.write(bytes);
                }
                file.force(true);
            }
            Files.move(temporary, target,
                    StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
        } catch (IOException | RuntimeException e) {
            try {
                Files.deleteIfExists(temporary);
            } catch (IOException cleanup) {
                e.addSuppressed(cleanup);
            }
            throw e;
        }
        return target;
    }

    private static ByteBuffer utf8(String text) {
        try {
            // The strict encoder refuses what the launcher's JSON reader would refuse.
            return StandardCharsets.UTF_8.newEncoder().encode(CharBuffer.wrap(text));
        } catch (CharacterCodingException e) {
            throw new IllegalArgumentException("settings hold text that is not valid Unicode", e);
        }
    }
}
