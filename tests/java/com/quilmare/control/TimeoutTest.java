// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import static com.quilmare.control.Checks.expect;
import static com.quilmare.control.Checks.expectEqual;

import com.quilmare.control.QuilmareControl.Command;
import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.SocketTimeoutException;
import java.net.UnixDomainSocketAddress;
import java.nio.channels.ClosedByInterruptException;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicReference;

/**
 * The client's bounds against a peer that never answers: one that accepts
 * and then neither writes nor closes, and one that never accepts.
 */
public final class TimeoutTest {

    private static final Duration BOUND = Duration.ofMillis(300);

    private interface Call {
        void run(ControlClient client) throws Exception;
    }

    private TimeoutTest() {
    }

    public static void main(String[] args) {
        Checks checks = new Checks();
        List<Call> calls = List.of(client -> client.status(), client -> client.send(Command.START),
                client -> client.startAndWait(Duration.ofSeconds(30)), client -> client.stopAndWait(Duration.ofSeconds(30)));
        List<String> names = List.of("status()", "send(START)", "startAndWait()", "stopAndWait()");
        for (int i = 0; i < calls.size(); i++) {
            Call call = calls.get(i);
            checks.check(names.get(i) + " against a peer that never answers", () -> silentPeer(call));
        }
        checks.check("a watch whose first answer never comes", TimeoutTest::silentWatch);
        checks.check("connecting to a peer that never accepts", TimeoutTest::neverAccepted);
        checks.check("an interrupt ends a call that waits", TimeoutTest::interrupted);
        checks.check("a wait's own time-out bounds its exchanges", TimeoutTest::waitBoundsExchanges);
        checks.exit();
    }

    // The call throws when its read bound has passed and closes its
    // connection: the peer, writing afterwards, finds no reader.
    private static void silentPeer(Call call) throws Exception {
        CountDownLatch timedOut = new CountDownLatch(1);
        AtomicReference<String> afterwards = new AtomicReference<>();
        CountDownLatch wrote = new CountDownLatch(1);
        try (ScriptedPeer peer = new ScriptedPeer((index, conversation) -> {
            conversation.readWord();
            ScriptedPeer.await(timedOut, "the client's time-out");
            try {
                conversation.write("connected\n");
                afterwards.set("written");
            } catch (IOException e) {
                // Its kind, not its text: the text is the system's, in the user's language.
                afterwards.set(e.getClass().getName());
            }
            wrote.countDown();
        })) {
            ControlClient client = new ControlClient(peer.socket()).withReadTimeout(BOUND);
            long began = System.nanoTime();
            try {
                call.run(client);
                throw new AssertionError("the call returned");
            } catch (SocketTimeoutException e) {
                long waited = System.nanoTime() - began;
                expect(waited >= BOUND.toNanos(), "it gave up after " + waited / 1_000_000 + " ms");
                expect(e.getMessage().contains(peer.socket().toString()) && e.getMessage().contains("300 ms"),
                        "the message names the socket and the bound: " + e.getMessage());
            } finally {
                timedOut.countDown();
            }
            ScriptedPeer.await(wrote, "the peer's write");
            expectEqual(IOException.class.getName(), afterwards.get(), "the peer's write after the time-out");
            expectEqual(1, peer.words().size(), "connections made");
        }
    }

    private static void silentWatch() throws Exception {
        CountDownLatch ended = new CountDownLatch(1);
        AtomicReference<StatusWatch.End> end = new AtomicReference<>();
        List<QuilmareControl.Status> told = new ArrayList<>();
        try (ScriptedPeer peer = new ScriptedPeer((index, conversation) -> {
            conversation.readWord();
            conversation.hold();
        })) {
            ControlClient client = new ControlClient(peer.socket()).withReadTimeout(BOUND);
            try (StatusWatch watch = client.watch(new StatusWatch.Listener() {
                @Override
                public void onStatus(QuilmareControl.Status status) {
                    told.add(status);
                }

                @Override
                public void onEnd(StatusWatch.End watchEnd) {
                    end.set(watchEnd);
                    ended.countDown();
                }
            })) {
                ScriptedPeer.await(ended, "the watch's end");
            }
            expectEqual(StatusWatch.Why.FAILED, end.get().why(), "why it ended");
            expect(end.get().error().orElseThrow() instanceof SocketTimeoutException, "the error: " + end.get());
            expectEqual(List.of(), told, "answers told");
            expectEqual(List.of("watch"), peer.words(), "the words sent");
        }
    }

    // A listener whose backlog is full takes no connection: a blocking
    // connect waits, a non-blocking one is refused at once. The call's
    // channel is closed at its time-out: no descriptor is left open.
    private static void neverAccepted() throws Exception {
        Path directory = Files.createTempDirectory("quilmare-control-test");
        Path socket = directory.resolve("vpn-control.sock");
        List<SocketChannel> waiting = new ArrayList<>();
        try (ServerSocketChannel server = ServerSocketChannel.open(StandardProtocolFamily.UNIX)) {
            server.bind(UnixDomainSocketAddress.of(socket), 1);
            for (;;) {
                SocketChannel channel = SocketChannel.open(StandardProtocolFamily.UNIX);
                channel.configureBlocking(false);
                try {
                    channel.connect(UnixDomainSocketAddress.of(socket));
                    waiting.add(channel);
                } catch (IOException full) {
                    channel.close();
                    break;
                }
                expect(waiting.size() < 100, "the backlog took 100 connections");
            }
            ControlClient client = new ControlClient(socket).withConnectTimeout(BOUND);
            // The first bound that closes a channel may make what the JVM keeps for that.
            expectTimeout(client);
            int sockets = openSockets();
            long began = System.nanoTime();
            SocketTimeoutException e = expectTimeout(client);
            long waited = System.nanoTime() - began;
            expect(waited >= BOUND.toNanos(), "it gave up after " + waited / 1_000_000 + " ms");
            expect(e.getMessage().startsWith("connecting to the control socket " + socket), e.getMessage());
            expectEqual(sockets, openSockets(), "open sockets");
        } finally {
            for (SocketChannel channel : waiting) {
                channel.close();
            }
            Files.deleteIfExists(socket);
            Files.delete(directory);
        }
    }

    // A user interface that gives up on a call interrupts its thread.
    private static void interrupted() throws Exception {
        try (ScriptedPeer peer = new ScriptedPeer((index, conversation) -> {
            conversation.readWord();
            conversation.hold();
        })) {
            ControlClient client = new ControlClient(peer.socket()).withReadTimeout(Duration.ofSeconds(60));
            AtomicReference<Exception> thrown = new AtomicReference<>();
            Thread caller = new Thread(() -> {
                try {
                    client.status();
                } catch (Exception e) {
                    thrown.set(e);
                }
            });
            caller.start();
            while (peer.words().isEmpty()) {
                Thread.sleep(10);
            }
            caller.interrupt();
            caller.join(10_000);
            expect(!caller.isAlive(), "the call still waits");
            expect(thrown.get() instanceof ClosedByInterruptException, "it threw " + thrown.get());
        }
    }

    // startAndWait(300 ms) gives up at 300 ms though each exchange may take 60 s.
    private static void waitBoundsExchanges() throws Exception {
        try (ScriptedPeer peer = new ScriptedPeer((index, conversation) -> {
            conversation.readWord();
            conversation.hold();
        })) {
            ControlClient client = new ControlClient(peer.socket()).withReadTimeout(Duration.ofSeconds(60));
            long began = System.nanoTime();
            try {
                client.startAndWait(BOUND);
                throw new AssertionError("startAndWait() returned");
            } catch (SocketTimeoutException e) {
                long waited = System.nanoTime() - began;
                expect(waited >= BOUND.toNanos() && waited < Duration.ofSeconds(30).toNanos(),
                        "it gave up after " + waited / 1_000_000 + " ms");
            }
        }
    }

    private static SocketTimeoutException expectTimeout(ControlClient client) throws IOException {
        try {
            client.status();
            throw new AssertionError("status() returned");
        } catch (SocketTimeoutException e) {
            return e;
        }
    }

    private static int openSockets() throws IOException {
        int sockets = 0;
        try (DirectoryStream<Path> descriptors = Files.newDirectoryStream(Path.of("/proc/self/fd"))) {
            for (Path descriptor : descriptors) {
                try {
                    if (Files.readSymbolicLink(descriptor).toString().startsWith("socket:")) {
                        sockets++;
                    }
                } catch (NoSuchFileException closed) {
                    // The directory stream's own descriptor, among others that closed since.
                }
            }
        }
        return sockets;
    }
}
