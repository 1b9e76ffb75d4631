// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import java.io.Closeable;
import java.io.IOException;
import java.net.ProtocolException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.ClosedChannelException;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Arrays;
import java.util.function.Supplier;

/**
 * One connection to the control socket, which carries one command. Its calls
 * block; {@link #within} bounds them. {@link #close} may be called from any
 * thread, and ends a call that blocks on the connection.
 */
final class ControlConnection implements Closeable {

    private final Path socket;
    private final SocketChannel channel;

    private ControlConnection(Path socket, SocketChannel channel) {
        this.socket = socket;
        this.channel = channel;
    }

    /**
     * Connects to {@code socket} within {@code bound}.
     *
     * @throws java.net.SocketTimeoutException when connecting took longer
     * @throws IOException when the socket cannot be reached
     */
    static ControlConnection connect(Path socket, Duration bound) throws IOException {
        SocketChannel channel = SocketChannel.open(StandardProtocolFamily.UNIX);
        try {
            Watchdog.within(channel, bound, () -> "connecting to the control socket " + socket
                    + " took longer than " + Watchdog.described(bound), () -> {
                        try {
                            channel.connect(UnixDomainSocketAddress.of(socket));
                        } catch (ClosedChannelException e) {
                            throw e;
                        } catch (IOException e) {
                            throw new LauncherGoneException("cannot connect to the control socket " + socket
                                    + ": " + e.getMessage(), e);
                        }
                        return null;
                    });
        } catch (IOException | RuntimeException e) {
            channel.close();
            throw e;
        }
        return new ControlConnection(socket, channel);
    }

    /** The socket connected to. */
    Path socket() {
        return socket;
    }

    /**
     * Runs {@code call} on this connection, closing it when {@code bound} has passed.
     *
     * @throws java.net.SocketTimeoutException with {@code late}'s message then
     */
    <T> T within(Duration bound, Supplier<String> late, Watchdog.Call<T> call) throws IOException {
        return Watchdog.within(channel, bound, late, call);
    }

    /** Writes the command's word and ends the writing side: the launcher reads to that end. */
    void send(String word) throws IOException {
        ByteBuffer bytes = ByteBuffer.wrap(word.getBytes(StandardCharsets.UTF_8));
        try {
            while (bytes.hasRemaining()) {
                channel.write(bytes);
            }
            channel.shutdownOutput();
        } catch (IOException e) {
            throw gone("cannot send \"" + word + "\" to", e);
        }
    }

    /**
     * Reads to the end of the stream, at most {@code limit} bytes.
     *
     * @throws ProtocolException when more come
     */
    byte[] readToEnd(int limit) throws IOException {
        ByteBuffer answer = ByteBuffer.allocate(limit + 1);
        while (read(answer) >= 0) {
            if (!answer.hasRemaining()) {
                throw new ProtocolException("the launcher's answer is longer than " + limit + " bytes");
            }
        }
        return Arrays.copyOf(answer.array(), answer.position());
    }

    /** Reads to the end of the stream, keeping nothing. */
    void drain() throws IOException {
        ByteBuffer discard = ByteBuffer.allocate(64);
        while (read(discard) >= 0) {
            discard.clear();
        }
    }

    /** Reads what has come, waiting for something: the count, or -1 at the end of the stream. */
    int read(ByteBuffer into) throws IOException {
        try {
            return channel.read(into);
        } catch (IOException e) {
            throw gone("cannot read from", e);
        }
    }

    // An error of the connection itself is the launcher's going; a close of
    // this side (a bound, an interrupt, a watch's close) stays what it is.
    private IOException gone(String doing, IOException e) {
        if (e instanceof ClosedChannelException) {
            return e;
        }
        return new LauncherGoneException(doing + " the control socket " + socket + ": " + e.getMessage(), e);
    }

    @Override
    public void close() throws IOException {
        channel.close();
    }
}
