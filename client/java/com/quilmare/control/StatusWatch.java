// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import com.quilmare.control.QuilmareControl.Status;
import java.io.IOException;
import java.net.ProtocolException;
import java.time.Duration;
import java.util.List;
import java.util.Objects;
import java.util.Optional;

/**
 * A watch of the tunnel: the launcher's answer to "watch", told to a listener
 * on a thread of the watch's own, until the launcher ends the stream, reading
 * fails or the application closes the watch.
 *
 * <p>The launcher tells its status answer at once, then a new answer each
 * time that answer changes. A listener that takes long may miss steps, never
 * the last state. {@link #close} is thread-safe and may be called more than
 * once, also from the listener.
 */
public final class StatusWatch implements AutoCloseable {

    /**
     * Told of a watch's answers and of its end, on the watch's thread: one
     * call at a time, in the order the launcher told them. Each call holds up
     * the reading of the next answer, so it should return promptly (hand the
     * status to the user interface's own thread, for instance).
     */
    @FunctionalInterface
    public interface Listener {
        /** An answer of the launcher. */
        void onStatus(Status status);

        /** The watch has ended: told once, after every answer. Does nothing unless overridden. */
        default void onEnd(End end) {
        }
    }

    /** Why a watch ended. */
    public enum Why {
        /**
         * The launcher ended the stream after its last answer: it is exiting,
         * or it had 16 watchers already and closed this one after one answer.
         */
        LAUNCHER_ENDED,
        /**
         * The watch failed, with {@link End#error()}: an I/O error; a
         * {@link java.net.SocketTimeoutException} when the first answer did
         * not come within the read time-out; a {@link ProtocolException} when
         * the stream ended with no answer at all (a launcher that does not
         * know "watch") or an answer was too long; or what the listener threw.
         */
        FAILED,
        /** The application closed the watch. */
        CLOSED
    }

    /** The end of a watch: why, and the error when it failed. */
    public record End(Why why, Optional<Exception> error) {
        public End {
            Objects.requireNonNull(why, "why");
            Objects.requireNonNull(error, "error");
        }
    }

    private final ControlConnection connection;
    private final Thread thread;
    private volatile boolean closed;

    private StatusWatch(ControlConnection connection, Duration firstAnswerBound, Listener listener) {
        this.connection = connection;
        this.thread = new Thread(() -> follow(firstAnswerBound, listener), "quilmare-watch");
        // A watch does not keep the application running.
        thread.setDaemon(true);
    }

    /**
     * Follows {@code connection}, on which "watch" has been sent, expecting
     * its first answer within {@code firstAnswerBound}.
     */
    static StatusWatch start(ControlConnection connection, Duration firstAnswerBound, Listener listener) {
        StatusWatch watch = new StatusWatch(connection, firstAnswerBound, listener);
        watch.thread.start();
        return watch;
    }

    /**
     * Ends the watch: closes its connection and waits until the listener has
     * been told the end (as {@link Why#CLOSED}, unless the watch had ended
     * already), so that no call of the listener follows. Called from the
     * listener itself, it returns at once, and the end is told when that
     * call has returned. Waits uninterruptibly, keeping the thread's
     * interrupt.
     */
    @Override
    public void close() {
        closed = true;
        try {
            connection.close();
        } catch (IOException ignored) {
            // Closed all the same.
        }
        if (Thread.currentThread() == thread) {
            return;
        }
        boolean interrupted = false;
        for (;;) {
            try {
                thread.join();
                break;
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted) {
            Thread.currentThread().interrupt();
        }
    }

    private void follow(Duration firstAnswerBound, Listener listener) {
        End end;
        try {
            end = tell(firstAnswerBound, listener);
        } catch (IOException | RuntimeException e) {
            end = closed ? new End(Why.CLOSED, Optional.empty()) : new End(Why.FAILED, Optional.of(e));
        } finally {
            try {
                connection.close();
            } catch (IOException ignored) {
                // Nothing more is read.
            }
        }
        listener.onEnd(end);
    }

    private End tell(Duration firstAnswerBound, Listener listener) throws IOException {
        WatchAnswers answers = new WatchAnswers(connection);
        List<Status> next = connection.within(firstAnswerBound, () -> "no answer to \"watch\" from the control socket "
                + connection.socket() + " within " + Watchdog.described(firstAnswerBound), answers::next);
        for (; !next.isEmpty(); next = answers.next()) {
            for (Status status : next) {
                if (closed) {
                    return new End(Why.CLOSED, Optional.empty());
                }
                listener.onStatus(status);
            }
        }
        return new End(closed ? Why.CLOSED : Why.LAUNCHER_ENDED, Optional.empty());
    }
}
