package com.quilmare.control;

import java.io.IOException;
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
        Path socket = socketPath();
        try (SocketChannel channel = SocketChannel.open(StandardProtocolFamily.UNIX)) {
            try {
                channel.connect(UnixDomainSocketAddress.of(socket));
            } catch (IOException e) {
                throw new IOException("cannot connect to the control socket " + socket + ": "
                        + e.getMessage(), e);
            }
            ByteBuffer word = ByteBuffer.wrap(command.word().getBytes(StandardCharsets.UTF_8));
            while (word.hasRemaining()) {
                channel.write(word);
            }
            // The launcher reads until the end of the stream before it acts.
            channel.shutdownOutput();
            ByteBuffer discard = ByteBuffer.allocate(64);
            while (channel.read(discard) >= 0) {
                discard.clear();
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
