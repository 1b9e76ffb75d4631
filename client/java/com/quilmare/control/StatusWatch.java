// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import com.quilmare.control.QuilmareControl.Status;
import java.io.IOException;
import java.net.ProtocolException;
import java.time.Duration;
import java.util.List;
import java.util.Objects;
import java.util.Optional;
import java.util.concurrent.Executor;

/**
 * A watch of the tunnel: the launcher's answer to "watch", told to a
 * listener until the launcher ends the stream, the connection breaks or fails,
 * or the application closes the watch.
 *
 * <p>The launcher tells its status answer at once, then a new answer each
 * time that answer changes. The listener is called one call at a time, in
 * the order the launcher told the answers, then told the end once: on the
 * watch's own thread ("quilmare-watch", a daemon thread), or through the
 * executor that the application gave ({@code SwingUtilities::invokeLater},
 * {@code Platform::runLater}). A listener that takes long may miss steps,
 * never the last state.
 *
 * <p>{@link #close} is thread-safe, may be called more than once, and never
 * waits for the listener: closing from the listener, or from the thread
 * that the listener's executor runs it on, returns at once.
 */
public final class StatusWatch implements AutoCloseable {

    /**
     * Told of a watch's answers and of its end: one call at a time, in the
     * order the launcher told them. Without an executor, each call holds up
     * the reading of the next answer, so it should return promptly (hand the
     * status to the user interface's own thread, or give the watch that
     * thread's executor).
     */
    @FunctionalInterface
    public interface Listener {
        /**
         * An answer of the launcher.
         *
         * @param status the answer
         */
        void onStatus(Status status);

        /**
         * The watch has ended: told once, after every answer. Does nothing unless overridden.
         *
         * @param end why the watch ended
         */
        default void onEnd(End end) {
        }
    }

    /** Why a watch ended. */
    public enum Why {
        /**
         * The launcher ended the stream after its last answer: it exited, or
         * is exiting. An older launcher ends so, too, a watch it has no room
         * for.
         */
        LAUNCHER_EXITED,
        /**
         * The launcher had as many watches as it follows (16) already: it
         * told this one its status answer and ended it.
         */
        LAUNCHER_FULL,
        /**
         * The connection broke, with {@link End#error()}: a {@link
         * LauncherGoneException} when the launcher dropped it, or another
         * {@link IOException}.
         */
        CONNECTION_BROKEN,
        /**
         * The watch failed, with {@link End#error()}: a {@link
         * java.net.SocketTimeoutException} when the first answer did not come
         * within the read time-out; a {@link ProtocolException} when the
         * stream ended with no answer at all (a launcher that does not know
         * "watch") or an answer was too long; or the {@link RuntimeException}
         * that the listener threw, or the executor that refused a call.
         */
        FAILED,
        /** The application closed the watch. */
        CLOSED
    }

    /**
     * The end of a watch: why, and the error when it broke or failed.
     *
     * @param why why the watch ended
     * @param error the error, with {@link Why#CONNECTION_BROKEN} and {@link Why#FAILED}
     */
    public record End(Why why, Optional<Exception> error) {
        /**
         * An end.
         *
         * @param why why the watch ended
         * @param error the error, with {@link Why#CONNECTION_BROKEN} and {@link Why#FAILED}
         * @throws NullPointerException when a part is null
         */
        public End {
            Objects.requireNonNull(why, "why");
            Objects.requireNonNull(error, "error");
        }
    }

    private final ControlConnection connection;
    private final Listener listener;
    private final SerialCalls calls;
    private final Thread thread;
    private final Object lock = new Object();
    // Guarded by `lock`: set once the application closed the watch, or the
    // listener or its executor failed; then no answer is told any more.
    private boolean closed;
    private RuntimeException failure;

    private StatusWatch(ControlConnection connection, Duration firstAnswerBound, Listener listener,
            Executor executor) {
        this.connection = connection;
        this.listener = listener;
        this.calls = new SerialCalls(executor);
        this.thread = new Thread(() -> follow(firstAnswerBound), "quilmare-watch");
        // A watch does not keep the application running.
        thread.setDaemon(true);
    }

    /**
     * Follows {@code connection}, on which "watch" has been sent, expecting
     * its first answer within {@code firstAnswerBound}, and tells the
     * listener through {@code executor}, or on the watch's thread when it is
     * null.
     */
    static StatusWatch start(ControlConnection connection, Duration firstAnswerBound, Listener listener,
            Executor executor) {
        StatusWatch watch = new StatusWatch(connection, firstAnswerBound, listener, executor);
        watch.thread.start();
        return watch;
    }

    /**
     * Ends the watch: closes its connection, and returns at once, never
     * waiting for the listener. No answer is told after it has returned, but
     * for one whose call had begun; the end follows, as {@link Why#CLOSED}
     * unless the watch had ended already.
     */
    @Override
    public void close() {
        synchronized (lock) {
            closed = true;
        }
        closeConnection();
    }

    private void closeConnection() {
        try {
            connection.close();
        } catch (IOException ignored) {
            // Closed all the same.
        }
    }

    private void follow(Duration firstAnswerBound) {
        End end;
        try {
            end = read(firstAnswerBound);
        } catch (IOException | RuntimeException e) {
            end = failed(e);
        } finally {
            closeConnection();
        }
        End told = end;
        try {
            calls.run(() -> listener.onEnd(told));
        } catch (RuntimeException refused) {
            // The executor took no more calls: the end is told here, so that it is told.
            listener.onEnd(new End(Why.FAILED, Optional.of(refused)));
        }
    }

    private End read(Duration firstAnswerBound) throws IOException {
        WatchAnswers answers = new WatchAnswers(connection);
        List<Status> next = connection.within(firstAnswerBound, () -> "no answer to \"watch\" from the control socket "
                + connection.socket() + " within " + Watchdog.described(firstAnswerBound), answers::next);
        for (; !next.isEmpty(); next = answers.next()) {
            for (Status status : next) {
                calls.run(() -> tell(status));
            }
        }
        synchronized (lock) {
            if (failure != null || closed) {
                return failed(null);
            }
        }
        return new End(answers.refused() ? Why.LAUNCHER_FULL : Why.LAUNCHER_EXITED, Optional.empty());
    }

    private void tell(Status status) {
        synchronized (lock) {
            if (closed || failure != null) {
                return;
            }
        }
        try {
            listener.onStatus(status);
        } catch (RuntimeException e) {
            synchronized (lock) {
                failure = e;
            }
            closeConnection();
        }
    }

    // Why the watch ended, once reading it stopped with `e` (or with nothing
    // when the stream ended after the watch was stopped).
    private End failed(Exception e) {
        synchronized (lock) {
            if (failure != null) {
                return new End(Why.FAILED, Optional.of(failure));
            }
            if (closed) {
                return new End(Why.CLOSED, Optional.empty());
            }
        }
        if (e instanceof ProtocolException || e instanceof java.net.SocketTimeoutException
                || e instanceof RuntimeException) {
            return new End(Why.FAILED, Optional.of(e));
        }
        return new End(Why.CONNECTION_BROKEN, Optional.of(e));
    }
}
