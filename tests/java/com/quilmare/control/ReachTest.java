// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import static com.quilmare.control.Checks.expect;
import static com.quilmare.control.Checks.expectEqual;

import com.quilmare.control.QuilmareControl.Command;
import com.quilmare.control.QuilmareControl.Status;
import com.quilmare.control.QuilmareControl.TunnelState;
import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.channels.ServerSocketChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import java.util.Optional;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;

/**
 * A launcher that is not there, told as a LauncherGoneException, and the
 * Async forms: they return before the launcher answers, and their futures
 * are completed on a thread of the library's.
 */
public final class ReachTest {

    private ReachTest() {
    }

    /** A call of the client, by its name. */
    private record Call(String name, Checks.Body body) {
    }

    public static void main(String[] args) {
        Checks checks = new Checks();
        checks.check("no socket", () -> gone(Files.createTempDirectory("quilmare-reach").resolve("vpn-control.sock")));
        checks.check("a socket that refuses", ReachTest::refused);
        checks.check("the launcher resets the connection", ReachTest::reset);
        checks.check("statusAsync returns at once and completes on a thread of the library's",
                ReachTest::statusAsync);
        checks.check("a future of a launcher not there", ReachTest::asyncGone);
        checks.exit();
    }

    // Every call that connects throws a LauncherGoneException.
    private static void gone(Path socket) throws Exception {
        ControlClient client = new ControlClient(socket);
        List<Call> calls = List.of(new Call("send", () -> client.send(Command.START)),
                new Call("status", client::status), new Call("watch", () -> client.watch(status -> { })),
                new Call("startAndWait", () -> client.startAndWait(Duration.ofSeconds(5))),
                new Call("stopAndWait", () -> client.stopAndWait(Duration.ofSeconds(5))));
        for (Call call : calls) {
            try {
                call.body().run();
                throw new AssertionError(call.name() + " returned");
            } catch (LauncherGoneException expected) {
                expect(expected.getMessage().contains(socket.toString()), "the message names the socket: "
                        + expected.getMessage());
            }
        }
    }

    // A socket file that nobody listens on any more: ECONNREFUSED.
    private static void refused() throws Exception {
        Path directory = Files.createTempDirectory("quilmare-reach");
        Path socket = directory.resolve("vpn-control.sock");
        try (ServerSocketChannel server = ServerSocketChannel.open(StandardProtocolFamily.UNIX)) {
            server.bind(UnixDomainSocketAddress.of(socket));
        }
        try {
            expect(Files.exists(socket), "the socket file is left");
            gone(socket);
        } finally {
            Files.deleteIfExists(socket);
            Files.delete(directory);
        }
    }

    // The peer closes with the client's word unread, which resets the connection.
    private static void reset() throws Exception {
        CountDownLatch sent = new CountDownLatch(1);
        try (ScriptedPeer peer = new ScriptedPeer((index, conversation) -> ScriptedPeer.await(sent, "the word"))) {
            CompletableFuture<Status> answer = new ControlClient(peer.socket()).statusAsync();
            Thread.sleep(100);
            sent.countDown();
            expect(cause(answer) instanceof LauncherGoneException, "the error: " + cause(answer));
        }
    }

    private static void statusAsync() throws Exception {
        CountDownLatch asked = new CountDownLatch(1);
        CountDownLatch answer = new CountDownLatch(1);
        try (ScriptedPeer peer = new ScriptedPeer((index, conversation) -> {
            conversation.readWord();
            asked.countDown();
            ScriptedPeer.await(answer, "the go-ahead");
            conversation.write("connected\n");
        })) {
            CompletableFuture<Status> status = new ControlClient(peer.socket()).statusAsync();
            ScriptedPeer.await(asked, "the word");
            expect(!status.isDone(), "done before the launcher answered");
            CompletableFuture<String> completedOn = status.thenApply(s -> Thread.currentThread().getName());
            answer.countDown();
            // Waited for first: a thread that waits for `status` itself may run its stages.
            expectEqual("quilmare-control-async", completedOn.get(10, TimeUnit.SECONDS), "the completing thread");
            expectEqual(new Status(TunnelState.CONNECTED, Optional.empty()), status.get(10, TimeUnit.SECONDS),
                    "the answer");
        }
    }

    private static void asyncGone() throws Exception {
        ControlClient client = new ControlClient(Path.of("/nonexistent/vpn-control.sock"));
        for (CompletableFuture<?> future : List.of(client.statusAsync(),
                client.startAndWaitAsync(Duration.ofSeconds(5)), client.stopAndWaitAsync(Duration.ofSeconds(5)))) {
            expect(cause(future) instanceof LauncherGoneException, "the error: " + cause(future));
        }
    }

    private static Throwable cause(CompletableFuture<?> future) throws InterruptedException {
        try {
            future.get(10, TimeUnit.SECONDS);
            return null;
        } catch (ExecutionException e) {
            return e.getCause();
        } catch (java.util.concurrent.TimeoutException e) {
            throw new AssertionError("not completed within 10 s");
        }
    }
}
