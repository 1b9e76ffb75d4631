// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import java.io.IOException;
import java.net.ProtocolException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.channels.FileChannel;
import java.nio.channels.SocketChannel;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;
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
 */
public final class QuilmareControl {

    /** The environment variable that holds the control socket path. */
    public static final String SOCKET_VARIABLE = "QUILMARE_SOCKET";

    /** The settings file's name in the data directory. */
    public static final String SETTINGS_FILE_NAME = "vpn-tunnel-config.json";

    /** The commands that the launcher acts on. */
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

    /** The states of a tunnel, as the launcher's "status" names them. */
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
        DISCONNECTING("disconnecting");

        private final String word;

        TunnelState(String word) {
            this.word = word;
        }

        /** The word in the launcher's answer. */
        public String word() {
            return word;
        }

        static Optional<TunnelState> ofWord(String word) {
            for (TunnelState state : values()) {
                if (state.word.equals(word)) {
                    return Optional.of(state);
                }
            }
            return Optional.empty();
        }
    }

    /**
     * What "status" tells: the tunnel's state and, when the last start that
     * the launcher took failed and none has started the tunnel since, that
     * failure as the launcher reported it (for instance
     * {@code "saveToPreferences error: ..."}).
     */
    public record Status(TunnelState state, Optional<String> lastStartFailure) {
        public Status {
            Objects.requireNonNull(state, "state");
            Objects.requireNonNull(lastStartFailure, "lastStartFailure");
        }
    }

    // An answer is two short lines; a longer one is not the launcher's.
    private static final int ANSWER_LIMIT = 64 * 1024;

    private QuilmareControl() {
    }

    /**
     * Sends one command to the launcher and waits until the launcher has taken
     * it: the launcher closes the connection once it has acted on the command,
     * and never replies. The tunnel request may still be under way then; its
     * outcome is not reported to the client.
     *
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     * @throws IOException when the socket cannot be reached or the connection fails
     */
    public static void send(Command command) throws IOException {
        exchange(command.word(), false);
    }

    /**
     * Asks the launcher for the tunnel's state and the last start's failure,
     * and waits for its answer. The answer reflects every command that this
     * application's earlier calls had taken when they returned.
     *
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     * @throws ProtocolException when the answer is not one the
     *     launcher gives (also an empty one: a launcher that does not know
     *     "status", or that could not answer in time); the message quotes it
     * @throws IOException when the socket cannot be reached or the connection fails
     */
    public static Status status() throws IOException {
        return parseStatus(exchange("status", true));
    }

    /**
     * The answer to "status": one line with a state word, then at most one
     * line with the failure, each ended by a line feed.
     *
     * @throws ProtocolException when {@code answer} is not of that form
     */
    static Status parseStatus(String answer) throws ProtocolException {
        if (!answer.endsWith("\n")) {
            throw unexpected(answer);
        }
        String[] lines = answer.substring(0, answer.length() - 1).split("\n", -1);
        Optional<TunnelState> state = TunnelState.ofWord(lines[0]);
        if (state.isEmpty() || lines.length > 2 || (lines.length == 2 && lines[1].isEmpty())) {
            throw unexpected(answer);
        }
        return new Status(state.get(), lines.length == 2 ? Optional.of(lines[1]) : Optional.empty());
    }

    private static ProtocolException unexpected(String answer) {
        return new ProtocolException("unexpected answer from the launcher: \""
                + answer.replace("\\", "\\\\").replace("\n", "\\n") + "\"");
    }

    // Sends `word`, ends the writing side, and reads to the end of the stream.
    // An answer, when one is expected, is decoded strictly and bounded;
    // otherwise whatever comes is dropped.
    private static String exchange(String word, boolean answered) throws IOException {
        Path socket = socketPath();
        try (SocketChannel channel = SocketChannel.open(StandardProtocolFamily.UNIX)) {
            try {
                channel.connect(UnixDomainSocketAddress.of(socket));
            } catch (IOException e) {
                throw new IOException("cannot connect to the control socket " + socket + ": "
                        + e.getMessage(), e);
            }
            ByteBuffer bytes = ByteBuffer.wrap(word.getBytes(StandardCharsets.UTF_8));
            while (bytes.hasRemaining()) {
                channel.write(bytes);
            }
            // The launcher reads until the end of the stream before it acts.
            channel.shutdownOutput();
            ByteBuffer answer = ByteBuffer.allocate(answered ? ANSWER_LIMIT + 1 : 0);
            ByteBuffer discard = ByteBuffer.allocate(64);
            for (;;) {
                ByteBuffer into = answer.hasRemaining() ? answer : discard;
                if (channel.read(into) < 0) {
                    break;
                }
                discard.clear();
            }
            if (answer.position() > ANSWER_LIMIT) {
                throw new ProtocolException("the launcher's answer is longer than "
                        + ANSWER_LIMIT + " bytes");
            }
            answer.flip();
            try {
                return StandardCharsets.UTF_8.newDecoder().decode(answer).toString();
            } catch (CharacterCodingException e) {
                throw new ProtocolException("the launcher's answer is not UTF-8");
            }
        }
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
     * when it is missing.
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
