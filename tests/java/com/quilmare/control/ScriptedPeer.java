// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.ClosedChannelException;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * A stand-in for the launcher's end of the control socket: a Unix socket
 * server in a temporary directory that serves each connection it accepts by
 * a script, on a thread of its own, and records the words it was sent.
 */
final class ScriptedPeer implements AutoCloseable {

    /** What the peer does with its {@code index}-th connection, counted from 0. */
    interface Script {
        void serve(int index, Conversation conversation) throws Exception;
    }

    /** One accepted connection, as a script drives it. */
    final class Conversation {
        private final SocketChannel channel;

        private Conversation(SocketChannel channel) {
            this.channel = channel;
        }

        /** Reads to the end of the client's side, as the launcher does, and records the word. */
        String readWord() throws IOException {
            ByteBuffer bytes = ByteBuffer.allocate(256);
            while (channel.read(bytes) >= 0 && bytes.hasRemaining()) {
                // The launcher takes the first 256 bytes, too.
            }
            String word = new String(bytes.array(), 0, bytes.position(), StandardCharsets.UTF_8);
            words.add(word);
            return word;
        }

        /** Writes {@code text} in one go. */
        void write(String text) throws IOException {
            ByteBuffer bytes = ByteBuffer.wrap(text.getBytes(StandardCharsets.UTF_8));
            while (bytes.hasRemaining()) {
                channel.write(bytes);
            }
        }

        /** Writes each piece, pausing between them, so that the client reads them apart. */
        void writeApart(String... pieces) throws IOException, InterruptedException {
            for (String piece : pieces) {
                write(piece);
                Thread.sleep(50);
            }
        }

        /** Keeps the connection open, answering nothing more, until the peer is closed. */
        void hold() throws InterruptedException {
            released.await();
        }
    }

    private final Path directory;
    private final Path socket;
    private final ServerSocketChannel server;
    private final Script script;
    private final Thread acceptor;
    private final List<Thread> servers = new ArrayList<>();
    private final List<SocketChannel> accepted = new ArrayList<>();
    private final ConcurrentLinkedQueue<String> words = new ConcurrentLinkedQueue<>();
    private final ConcurrentLinkedQueue<Throwable> failures = new ConcurrentLinkedQueue<>();
    private final CountDownLatch released = new CountDownLatch(1);
    private volatile boolean closing;

    ScriptedPeer(Script script) throws IOException {
        this.script = script;
        directory = Files.createTempDirectory("quilmare-control-test");
        socket = directory.resolve("vpn-control.sock");
        server = ServerSocketChannel.open(StandardProtocolFamily.UNIX);
        server.bind(UnixDomainSocketAddress.of(socket));
        acceptor = new Thread(this::accept, "scripted-peer");
        acceptor.start();
    }

    Path socket() {
        return socket;
    }

    /** The words the client sent, one per connection, in the order read. */
    List<String> words() {
        return List.copyOf(words);
    }

    private void accept() {
        for (int index = 0;; index++) {
            SocketChannel channel;
            try {
                channel = server.accept();
            } catch (IOException e) {
                return;
            }
            int number = index;
            Conversation conversation = new Conversation(channel);
            Thread thread = new Thread(() -> {
                try (channel) {
                    script.serve(number, conversation);
                } catch (ClosedChannelException e) {
                    if (!closing) {
                        failures.add(e);
                    }
                } catch (Exception e) {
                    failures.add(e);
                }
            }, "scripted-peer-" + index);
            synchronized (this) {
                accepted.add(channel);
                servers.add(thread);
            }
            thread.start();
        }
    }

    /**
     * Stops serving: closes every connection and waits for each script to end;
     * throws what a script threw. Once; {@link #close} does it too.
     */
    void stop() throws IOException, InterruptedException {
        if (closing) {
            return;
        }
        closing = true;
        released.countDown();
        server.close();
        acceptor.join();
        List<Thread> threads;
        synchronized (this) {
            for (SocketChannel channel : accepted) {
                channel.close();
            }
            threads = List.copyOf(servers);
        }
        for (Thread thread : threads) {
            thread.join(10_000);
            if (thread.isAlive()) {
                throw new AssertionError(thread.getName() + " did not end");
            }
        }
        Files.deleteIfExists(socket);
        Files.delete(directory);
        Throwable failure = failures.peek();
        if (failure != null) {
            throw new AssertionError("the peer's script failed", failure);
        }
    }

    @Override
    public void close() throws IOException {
        try {
            stop();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new AssertionError("interrupted while the peer stopped", e);
        }
    }

    /** Waits until {@code latch} opens, failing after 10 s. */
    static void await(CountDownLatch latch, String what) throws InterruptedException {
        if (!latch.await(10, TimeUnit.SECONDS)) {
            throw new AssertionError(what + " within 10 s");
        }
    }
}
