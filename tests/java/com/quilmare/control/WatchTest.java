// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import static com.quilmare.control.Checks.expect;
import static com.quilmare.control.Checks.expectEqual;

import com.quilmare.control.QuilmareControl.Status;
import com.quilmare.control.QuilmareControl.TunnelState;
import java.io.IOException;
import java.net.ProtocolException;
import java.util.List;
import java.util.Optional;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;

/** A watch against a scripted peer: its answers as they come, and each way it ends. */
public final class WatchTest {

    private WatchTest() {
    }

    /** What a listener was told, and on which thread. */
    private static final class Recorder implements StatusWatch.Listener {
        final List<Status> told = new CopyOnWriteArrayList<>();
        final List<Thread> threads = new CopyOnWriteArrayList<>();
        final AtomicReference<StatusWatch.End> end = new AtomicReference<>();
        final CountDownLatch ended = new CountDownLatch(1);
        final CountDownLatch first = new CountDownLatch(1);
        volatile int ends;

        @Override
        public void onStatus(Status status) {
            threads.add(Thread.currentThread());
            told.add(status);
            first.countDown();
        }

        @Override
        public void onEnd(StatusWatch.End watchEnd) {
            threads.add(Thread.currentThread());
            ends++;
            end.set(watchEnd);
            ended.countDown();
        }

        StatusWatch.End awaitEnd() throws InterruptedException {
            ScriptedPeer.await(ended, "the watch's end");
            return end.get();
        }
    }

    public static void main(String[] args) {
        Checks checks = new Checks();
        checks.check("answers as they come, split across writes, until the launcher ends the stream",
                WatchTest::answersUntilTheEnd);
        checks.check("closed by the application", WatchTest::closedByApplication);
        checks.check("closed from the listener", WatchTest::closedFromListener);
        checks.check("an I/O error", WatchTest::ioError);
        checks.check("a launcher that does not know \"watch\"", WatchTest::noAnswer);
        checks.check("a listener that throws", WatchTest::listenerThrows);
        for (StreamEnd streamEnd : STREAM_ENDS) {
            checks.check("the stream ends: " + streamEnd.name(), () -> streamEnds(streamEnd));
        }
        checks.check("through an executor: in order, one call at a time, on its threads",
                WatchTest::throughExecutor);
        checks.check("through an executor: a listener that throws", WatchTest::throughExecutorListenerThrows);
        checks.check("through an executor: closed on the executor's thread while calls wait",
                WatchTest::closedOnExecutorThread);
        checks.check("closed by the thread that the listener waits for", WatchTest::closedByAwaitedThread);
        checks.check("an executor that refuses", WatchTest::executorRefuses);
        checks.exit();
    }

    private static void answersUntilTheEnd() throws Exception {
        Recorder recorder = new Recorder();
        try (ScriptedPeer peer = new ScriptedPeer((index, conversation) -> {
            // The whole word is read first: the client has ended its side.
            expectEqual("watch", conversation.readWord(), "the word");
            conversation.writeApart("disconnected\n\n", "connec", "ting\n", "\n",
                    "connected\nthe tunnel failed: caf\u00e9", "\n\n", "disconnected\nthe tunnel failed: the ",
                    "provider exited with status 1\n\ninvalid");
        })) {
            StatusWatch watch = new ControlClient(peer.socket()).watch(recorder);
            StatusWatch.End end = recorder.awaitEnd();
            expectEqual(List.of(status(TunnelState.DISCONNECTED, null), status(TunnelState.CONNECTING, null),
                    status(TunnelState.CONNECTED, "the tunnel failed: caf\u00e9"),
                    status(TunnelState.DISCONNECTED, "the tunnel failed: the provider exited with status 1"),
                    status(TunnelState.INVALID, null)), recorder.told, "the answers told");
            expectEqual(new StatusWatch.End(StatusWatch.Why.LAUNCHER_EXITED, Optional.empty()), end, "the end");
            expect(recorder.threads.stream().allMatch(thread -> thread == recorder.threads.get(0)
                    && thread != Thread.currentThread()), "told on one thread of the watch's own");
            watch.close();
            expectEqual(1, recorder.ends, "ends told");
        }
    }

    // close() returns at once; nothing is told after it but the end.
    private static void closedByApplication() throws Exception {
        Recorder recorder = new Recorder();
        AtomicReference<String> afterwards = new AtomicReference<>();
        CountDownLatch wrote = new CountDownLatch(1);
        CountDownLatch closed = new CountDownLatch(1);
        try (ScriptedPeer peer = new ScriptedPeer((index, conversation) -> {
            conversation.readWord();
            conversation.write("connecting\n\n");
            ScriptedPeer.await(closed, "the watch's close");
            try {
                conversation.write("connected\n\n");
                afterwards.set("written");
            } catch (IOException e) {
                // Its kind, not its text: the text is the system's, in the user's language.
                afterwards.set(e.getClass().getName());
            }
            wrote.countDown();
        })) {
            StatusWatch watch = new ControlClient(peer.socket()).watch(recorder);
            ScriptedPeer.await(recorder.first, "the first answer");
            watch.close();
            expectEqual(new StatusWatch.End(StatusWatch.Why.CLOSED, Optional.empty()), recorder.awaitEnd(),
                    "the end");
            closed.countDown();
            ScriptedPeer.await(wrote, "the peer's write");
            expectEqual(IOException.class.getName(), afterwards.get(), "the peer's write after the close");
            watch.close();
            expectEqual(List.of(status(TunnelState.CONNECTING, null)), recorder.told, "the answers told");
            expectEqual(1, recorder.ends, "ends told");
        }
    }

    // A listener may close its own watch: the answers after it are not told.
    private static void closedFromListener() throws Exception {
        Recorder recorder = new Recorder();
        AtomicReference<StatusWatch> watch = new AtomicReference<>();
        CountDownLatch made = new CountDownLatch(1);
        try (ScriptedPeer peer = new ScriptedPeer((index, conversation) -> {
            conversation.readWord();
            // Two answers in one write: the second comes with the first.
            conversation.write("connecting\n\nconnected\n\n");
            conversation.hold();
        })) {
            watch.set(new ControlClient(peer.socket()).watch(status -> {
                recorder.onStatus(status);
                try {
                    ScriptedPeer.await(made, "the watch");
                } catch (InterruptedException e) {
                    throw new IllegalStateException(e);
                }
                watch.get().close();
            }));
            made.countDown();
            ScriptedPeer.await(recorder.first, "the first answer");
            watch.get().close();
            expectEqual(List.of(status(TunnelState.CONNECTING, null)), recorder.told, "the answers told");
        }
    }

    // The peer closes while the client's word lies unread: the client's read
    // meets ECONNRESET.
    private static void ioError() throws Exception {
        Recorder recorder = new Recorder();
        CountDownLatch sent = new CountDownLatch(1);
        try (ScriptedPeer peer = new ScriptedPeer((index, conversation) -> {
            ScriptedPeer.await(sent, "the word");
        })) {
            try (StatusWatch watch = new ControlClient(peer.socket()).watch(recorder)) {
                sent.countDown();
                StatusWatch.End end = recorder.awaitEnd();
                expectEqual(StatusWatch.Why.CONNECTION_BROKEN, end.why(), "why it ended: " + end);
                expect(end.error().orElseThrow() instanceof LauncherGoneException, "the error: " + end);
            }
            expectEqual(List.of(), recorder.told, "the answers told");
        }
    }

    private static void noAnswer() throws Exception {
        Recorder recorder = new Recorder();
        try (ScriptedPeer peer = new ScriptedPeer((index, conversation) -> conversation.readWord());
                StatusWatch watch = new ControlClient(peer.socket()).watch(recorder)) {
            StatusWatch.End end = recorder.awaitEnd();
            expectEqual(StatusWatch.Why.FAILED, end.why(), "why it ended");
            expect(end.error().orElseThrow() instanceof ProtocolException
                    && end.error().get().getMessage().contains("does not know \"watch\""), "the error: " + end);
        }
    }

    private static void listenerThrows() throws Exception {
        listenerThrowsOn(null);
    }

    // A listener that throws ends the watch with what it threw, told once,
    // whether it is called on the watch's thread (`ui` null) or through `ui`.
    private static void listenerThrowsOn(ExecutorService ui) throws Exception {
        Recorder recorder = new Recorder();
        IllegalStateException thrown = new IllegalStateException("the window is gone");
        StatusWatch.Listener listener = new StatusWatch.Listener() {
            @Override
            public void onStatus(Status status) {
                recorder.onStatus(status);
                throw thrown;
            }

            @Override
            public void onEnd(StatusWatch.End end) {
                recorder.onEnd(end);
            }
        };
        try (ScriptedPeer peer = new ScriptedPeer((index, conversation) -> {
            conversation.readWord();
            conversation.write("connecting\n\nconnected\n\n");
            conversation.hold();
        }); StatusWatch watch = ui == null ? new ControlClient(peer.socket()).watch(listener)
                : new ControlClient(peer.socket()).watch(listener, ui)) {
            StatusWatch.End end = recorder.awaitEnd();
            expectEqual(new StatusWatch.End(StatusWatch.Why.FAILED, Optional.of(thrown)), end, "the end");
            expectEqual(1, recorder.told.size(), "answers told");
        }
    }

    /** How a peer ends the stream, and the end the watch tells. */
    private record StreamEnd(String name, String stream, StatusWatch.Why why) {
    }

    private static final List<StreamEnd> STREAM_ENDS = List.of(
            new StreamEnd("after its last answer", "connected\n\n", StatusWatch.Why.LAUNCHER_EXITED),
            new StreamEnd("as a status answer does", "connected\n", StatusWatch.Why.LAUNCHER_EXITED),
            new StreamEnd("with an empty line after the answer's own: no room", "connected\n\n\n",
                    StatusWatch.Why.LAUNCHER_FULL),
            new StreamEnd("with empty lines after the answer's own: no room", "connected\n\n\n\n",
                    StatusWatch.Why.LAUNCHER_FULL),
            new StreamEnd("with answers after an empty line", "connected\n\n\nconnecting\n\n",
                    StatusWatch.Why.LAUNCHER_EXITED));

    private static void streamEnds(StreamEnd streamEnd) throws Exception {
        Recorder recorder = new Recorder();
        try (ScriptedPeer peer = new ScriptedPeer((index, conversation) -> {
            conversation.readWord();
            conversation.write(streamEnd.stream());
        }); StatusWatch watch = new ControlClient(peer.socket()).watch(recorder)) {
            expectEqual(new StatusWatch.End(streamEnd.why(), Optional.empty()), recorder.awaitEnd(), "the end");
            expectEqual(TunnelState.CONNECTED, recorder.told.get(0).state(), "the first answer");
        }
    }

    // A pool of many threads: the calls still come one at a time and in order,
    // each on one of its threads.
    private static void throughExecutor() throws Exception {
        List<String> words = List.of("disconnected", "connecting", "connected", "reasserting", "connected",
                "disconnecting", "disconnected", "invalid");
        Recorder recorder = new Recorder();
        AtomicInteger inside = new AtomicInteger();
        AtomicInteger overlaps = new AtomicInteger();
        ExecutorService pool = Executors.newFixedThreadPool(4, task -> new Thread(task, "application-pool"));
        try (ScriptedPeer peer = new ScriptedPeer((index, conversation) -> {
            conversation.readWord();
            conversation.write(String.join("\n\n", words) + "\n\n");
        })) {
            StatusWatch watch = new ControlClient(peer.socket()).watch(new StatusWatch.Listener() {
                @Override
                public void onStatus(Status status) {
                    if (inside.incrementAndGet() != 1) {
                        overlaps.incrementAndGet();
                    }
                    Thread.yield();
                    recorder.onStatus(status);
                    inside.decrementAndGet();
                }

                @Override
                public void onEnd(StatusWatch.End end) {
                    recorder.onEnd(end);
                }
            }, pool);
            expectEqual(StatusWatch.Why.LAUNCHER_EXITED, recorder.awaitEnd().why(), "the end");
            expectEqual(words, recorder.told.stream().map(status -> status.state().word()).toList(),
                    "the answers told, in order");
            expectEqual(0, overlaps.get(), "calls that overlapped");
            expect(recorder.threads.stream().allMatch(thread -> thread.getName().equals("application-pool")),
                    "told on the executor's threads");
            watch.close();
            expectEqual(1, recorder.ends, "ends told");
        } finally {
            pool.shutdownNow();
        }
    }

    private static void throughExecutorListenerThrows() throws Exception {
        ExecutorService ui = Executors.newSingleThreadExecutor();
        try {
            listenerThrowsOn(ui);
        } finally {
            ui.shutdownNow();
        }
    }

    // The user interface's thread closes the watch while answers wait for it:
    // close() returns at once, the waiting answers are not told, the end is.
    private static void closedOnExecutorThread() throws Exception {
        Recorder recorder = new Recorder();
        ExecutorService ui = Executors.newSingleThreadExecutor(task -> new Thread(task, "ui"));
        CountDownLatch busy = new CountDownLatch(1);
        CountDownLatch sent = new CountDownLatch(1);
        try (ScriptedPeer peer = new ScriptedPeer((index, conversation) -> {
            conversation.readWord();
            conversation.write("connecting\n\nconnected\n\n");
            sent.countDown();
            conversation.hold();
        })) {
            AtomicReference<StatusWatch> watch = new AtomicReference<>();
            // The user interface is busy until both answers have come, then closes.
            Future<?> closing = ui.submit(() -> {
                ScriptedPeer.await(busy, "the watch");
                ScriptedPeer.await(sent, "the answers");
                Thread.sleep(200);
                watch.get().close();
                return null;
            });
            watch.set(new ControlClient(peer.socket()).watch(recorder, ui));
            busy.countDown();
            closing.get(10, TimeUnit.SECONDS);
            expectEqual(new StatusWatch.End(StatusWatch.Why.CLOSED, Optional.empty()), recorder.awaitEnd(),
                    "the end");
            expectEqual(List.of(), recorder.told, "the answers told");
            expect(recorder.threads.stream().allMatch(thread -> thread.getName().equals("ui")), "told on the ui");
        } finally {
            ui.shutdownNow();
        }
    }

    // The listener, on the watch's thread, waits for the ui thread (as with
    // invokeAndWait), and the ui thread closes the watch: close() returns.
    private static void closedByAwaitedThread() throws Exception {
        Recorder recorder = new Recorder();
        ExecutorService ui = Executors.newSingleThreadExecutor();
        CountDownLatch listening = new CountDownLatch(1);
        try (ScriptedPeer peer = new ScriptedPeer((index, conversation) -> {
            conversation.readWord();
            conversation.write("connecting\n\n");
            conversation.hold();
        })) {
            StatusWatch watch = new ControlClient(peer.socket()).watch(new StatusWatch.Listener() {
                @Override
                public void onStatus(Status status) {
                    listening.countDown();
                    try {
                        ui.submit(() -> recorder.onStatus(status)).get();
                    } catch (InterruptedException | ExecutionException e) {
                        throw new IllegalStateException(e);
                    }
                }

                @Override
                public void onEnd(StatusWatch.End end) {
                    recorder.onEnd(end);
                }
            });
            Future<?> closing = ui.submit(() -> {
                ScriptedPeer.await(listening, "the listener");
                Thread.sleep(100);
                watch.close();
                return null;
            });
            closing.get(10, TimeUnit.SECONDS);
            expectEqual(new StatusWatch.End(StatusWatch.Why.CLOSED, Optional.empty()), recorder.awaitEnd(),
                    "the end");
            expectEqual(List.of(status(TunnelState.CONNECTING, null)), recorder.told, "the answer told");
        } finally {
            ui.shutdownNow();
        }
    }

    // An executor that takes no more calls ends the watch; its end is told all the same.
    private static void executorRefuses() throws Exception {
        Recorder recorder = new Recorder();
        RejectedExecutionException refusal = new RejectedExecutionException("shut down");
        try (ScriptedPeer peer = new ScriptedPeer((index, conversation) -> {
            conversation.readWord();
            conversation.write("connecting\n\n");
            conversation.hold();
        }); StatusWatch watch = new ControlClient(peer.socket()).watch(recorder, task -> {
            throw refusal;
        })) {
            expectEqual(new StatusWatch.End(StatusWatch.Why.FAILED, Optional.of(refusal)), recorder.awaitEnd(),
                    "the end");
            expectEqual(List.of(), recorder.told, "the answers told");
        }
    }

    private static Status status(TunnelState state, String reason) {
        return new Status(state, Optional.ofNullable(reason));
    }
}
