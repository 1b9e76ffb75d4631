// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import java.io.IOException;
import java.net.ProtocolException;
import java.net.SocketTimeoutException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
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
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.Executor;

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
 * a user interface's event thread, but for the {@code Async} forms, which
 * return at once, and {@link #watch}, which tells its answers on a thread of
 * its own or through the application's executor.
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

        /**
         * The word sent on the socket.
         *
         * @return the command's word
         */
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

        /**
         * The word in the launcher's answer.
         *
         * @return the state's word
         */
        public String word() {
            return word;
        }

        /**
         * The state that {@code word} names, in any case.
         *
         * @param word a state word, such as {@code "connected"}
         * @return the state, or {@link #UNKNOWN} for a word not listed here
         * @throws NullPointerException when {@code word} is null
         */
        public static TunnelState ofWord(String word) {
            Objects.requireNonNull(word, "word");
            for (TunnelState state : values()) {
                if (state.word.equalsIgnoreCase(word)) {
                    return state;
                }
            }
            return UNKNOWN;
        }
    }

    /**
     * What kind of failure a start's failure line or a tunnel's failure line
     * tells, read from the words the launcher begins it with. The line
     * itself stays the one to show the user.
     */
    public enum FailureKind {
        /** The settings file was missing or not usable: {@code "settings error: ..."}. */
        SETTINGS("settings error: "),
        /** The saved configurations could not be listed: {@code "loadAllFromPreferences error: ..."}. */
        LISTING("loadAllFromPreferences error: "),
        /** The configuration could not be saved: {@code "saveToPreferences error: ..."}. */
        SAVE("saveToPreferences error: "),
        /** The saved configuration could not be loaded again: {@code "loadFromPreferences error: ..."}. */
        LOAD("loadFromPreferences error: "),
        /** The tunnel could not be started: {@code "startVPNTunnel error: ..."}. */
        START("startVPNTunnel error: "),
        /** The tunnel failed after it was started: {@code "the tunnel failed: ..."}. */
        TUNNEL_FAILED("the tunnel failed: "),
        /**
         * The tunnel ended by itself after it was started: {@code "the tunnel
         * ended: ..."} (its provider ended) or {@code "the tunnel was
         * disconnected: ..."}.
         */
        TUNNEL_ENDED("the tunnel ended: ", "the tunnel was disconnected: "),
        /** A line that this client does not know, as a newer launcher may give. */
        UNKNOWN();

        private final List<String> prefixes;

        FailureKind(String... prefixes) {
            this.prefixes = List.of(prefixes);
        }

        /**
         * The kind of a failure line.
         *
         * @param line a start's or a tunnel's failure line, as the launcher gave it
         * @return its kind, {@link #UNKNOWN} when no kind's words begin it
         * @throws NullPointerException when {@code line} is null
         */
        public static FailureKind of(String line) {
            Objects.requireNonNull(line, "line");
            for (FailureKind kind : values()) {
                if (kind.prefixes.stream().anyMatch(line::startsWith)) {
                    return kind;
                }
            }
            return UNKNOWN;
        }

        // Whether the launcher tells this kind as the failure of a start.
        boolean ofStart() {
            return compareTo(START) <= 0;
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
     * the state ({@code "status error: ..."}). {@link #failureKind()} tells
     * which failure it is.
     *
     * @param state the tunnel's state
     * @param reason the answer's second line, when it has one
     */
    public record Status(TunnelState state, Optional<String> reason) {

        /**
         * An answer.
         *
         * @param state the tunnel's state
         * @param reason the answer's second line, when it has one
         * @throws NullPointerException when a part is null
         */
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
         *
         * @return the start's failure line, or empty
         */
        public Optional<String> lastStartFailure() {
            return reason.filter(Status::isStartFailure);
        }

        /**
         * The reason when it tells why the tunnel failed after it was started
         * (for instance {@code "the tunnel failed: ..."}): any reason but a
         * start's failure, with a state other than {@link TunnelState#UNKNOWN}.
         *
         * @return the tunnel's failure line, or empty
         */
        public Optional<String> tunnelFailure() {
            return state == TunnelState.UNKNOWN ? Optional.empty()
                    : reason.filter(line -> !isStartFailure(line));
        }

        /**
         * The kind of the failure that the reason tells: a start's failure or
         * a tunnel's; nothing when there is neither.
         *
         * @return the failure's kind, or empty
         */
        public Optional<FailureKind> failureKind() {
            return lastStartFailure().or(this::tunnelFailure).map(FailureKind::of);
        }

        private static boolean isStartFailure(String line) {
            return FailureKind.of(line).ofStart();
        }
    }

    /**
     * What {@link ControlClient#startAndWait} came to: {@code failure} empty
     * when the tunnel is connected, or the line that tells why this start
     * failed (its start's failure or its tunnel's); {@code status} the
     * launcher's answer that decided it.
     *
     * @param status the launcher's answer that decided the outcome
     * @param failure the line that tells why this start failed, or empty
     */
    public record StartOutcome(Status status, Optional<String> failure) {

        /**
         * An outcome.
         *
         * @param status the launcher's answer that decided the outcome
         * @param failure the line that tells why this start failed, or empty
         * @throws NullPointerException when a part is null
         */
        public StartOutcome {
            Objects.requireNonNull(status, "status");
            Objects.requireNonNull(failure, "failure");
        }

        /**
         * Whether the tunnel is connected.
         *
         * @return true when this start brought the tunnel up
         */
        public boolean connected() {
            return failure.isEmpty();
        }

        /**
         * The kind of this start's failure, beside its line.
         *
         * @return the failure's kind, or empty when the tunnel is connected
         */
        public Optional<FailureKind> failureKind() {
            return failure.map(FailureKind::of);
        }
    }

    private QuilmareControl() {
    }

    /**
     * A client of the launcher that started this application, with the
     * default time-outs: {@link ControlClient#fromEnvironment()}.
     *
     * @return a client of the socket that {@code QUILMARE_SOCKET} names
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     */
    public static ControlClient client() {
        return ControlClient.fromEnvironment();
    }

    /**
     * Sends one command and waits until the launcher has taken it: {@link
     * ControlClient#send}.
     *
     * @param command the command
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     * @throws NullPointerException when {@code command} is null
     * @throws SocketTimeoutException when connecting or the launcher's close
     *     takes longer than its time-out
     * @throws LauncherGoneException when the launcher cannot be reached or
     *     dropped the connection
     * @throws IOException when the connection fails otherwise
     */
    public static void send(Command command) throws IOException {
        Objects.requireNonNull(command, "command");
        client().send(command);
    }

    /**
     * Asks the launcher for the tunnel's state: {@link ControlClient#status}.
     *
     * @return the launcher's answer
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     * @throws SocketTimeoutException when connecting or the answer takes
     *     longer than its time-out
     * @throws ProtocolException when the launcher answers with no line at all
     * @throws LauncherGoneException when the launcher cannot be reached or
     *     dropped the connection
     * @throws IOException when the connection fails otherwise
     */
    public static Status status() throws IOException {
        return client().status();
    }

    /**
     * Asks for the tunnel's state without blocking: {@link ControlClient#statusAsync}.
     *
     * @return the answer to come, completed on a thread of the library's
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     */
    public static CompletableFuture<Status> statusAsync() {
        return client().statusAsync();
    }

    /**
     * Follows the tunnel's state, told on the watch's own thread: {@link
     * ControlClient#watch(StatusWatch.Listener)}.
     *
     * @param listener told each answer, then the end
     * @return the watch; closing it ends the watch
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     * @throws NullPointerException when {@code listener} is null
     * @throws SocketTimeoutException when connecting takes longer than its time-out
     * @throws LauncherGoneException when the launcher cannot be reached
     * @throws IOException when the connection fails otherwise
     */
    public static StatusWatch watch(StatusWatch.Listener listener) throws IOException {
        Objects.requireNonNull(listener, "listener");
        return client().watch(listener);
    }

    /**
     * Follows the tunnel's state, told through the application's executor:
     * {@link ControlClient#watch(StatusWatch.Listener, Executor)}.
     *
     * @param listener told each answer, then the end
     * @param executor runs each call of the listener, such as
     *     {@code SwingUtilities::invokeLater}
     * @return the watch; closing it ends the watch
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     * @throws NullPointerException when an argument is null
     * @throws SocketTimeoutException when connecting takes longer than its time-out
     * @throws LauncherGoneException when the launcher cannot be reached
     * @throws IOException when the connection fails otherwise
     */
    public static StatusWatch watch(StatusWatch.Listener listener, Executor executor) throws IOException {
        Objects.requireNonNull(listener, "listener");
        Objects.requireNonNull(executor, "executor");
        return client().watch(listener, executor);
    }

    /**
     * Starts the tunnel and waits until it is connected or this start has
     * failed: {@link ControlClient#startAndWait}.
     *
     * @param timeout how long to wait at most
     * @return the tunnel connected, or this start's failure
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     * @throws SocketTimeoutException when neither came within {@code timeout};
     *     the start may still be carried out
     * @throws LauncherGoneException when the launcher cannot be reached,
     *     dropped the connection or ended the watch first
     * @throws IOException when the connection fails otherwise
     */
    public static StartOutcome startAndWait(Duration timeout) throws IOException {
        return client().startAndWait(timeout);
    }

    /**
     * Starts the tunnel without blocking: {@link ControlClient#startAndWaitAsync}.
     *
     * @param timeout how long to wait at most
     * @return the outcome to come, completed on a thread of the library's
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     */
    public static CompletableFuture<StartOutcome> startAndWaitAsync(Duration timeout) {
        return client().startAndWaitAsync(timeout);
    }

    /**
     * Stops the tunnel and waits until it is down: {@link ControlClient#stopAndWait}.
     *
     * @param timeout how long to wait at most
     * @return the answer that told the tunnel down
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     * @throws SocketTimeoutException when the tunnel was not down within
     *     {@code timeout}; the stop may still be carried out
     * @throws LauncherGoneException when the launcher cannot be reached,
     *     dropped the connection or ended the watch first
     * @throws IOException when the connection fails otherwise
     */
    public static Status stopAndWait(Duration timeout) throws IOException {
        return client().stopAndWait(timeout);
    }

    /**
     * Stops the tunnel without blocking: {@link ControlClient#stopAndWaitAsync}.
     *
     * @param timeout how long to wait at most
     * @return the answer to come that tells the tunnel down, completed on a
     *     thread of the library's
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     */
    public static CompletableFuture<Status> stopAndWaitAsync(Duration timeout) {
        return client().stopAndWaitAsync(timeout);
    }

    /**
     * The control socket path, from {@code QUILMARE_SOCKET}.
     *
     * @return the socket's path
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
     * @return the settings file's path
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
     * @param settings the settings to write
     * @return the settings file path
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     * @throws NullPointerException when {@code settings} is null
     * @throws IOException when the file cannot be written; the old file, if
     *     any, is then left as it was
     */
    public static Path writeSettings(TunnelSettings settings) throws IOException {
        Objects.requireNonNull(settings, "settings");
        Path target = settingsPath();
        // The settings hold valid UTF-16 only, so every text encodes.
        ByteBuffer bytes = ByteBuffer.wrap(settings.toJson().getBytes(StandardCharsets.UTF_8));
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
}
