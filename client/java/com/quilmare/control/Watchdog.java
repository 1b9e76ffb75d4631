// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import java.io.Closeable;
import java.io.IOException;
import java.net.SocketTimeoutException;
import java.time.Duration;
import java.util.concurrent.ScheduledFuture;
import java.util.concurrent.ScheduledThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.function.Supplier;

/**
 * Bounds a blocking call on a channel by closing the channel when the bound
 * has passed, which ends the call.
 *
 * <p>A socket channel on a Unix domain address has no SO_TIMEOUT, and a
 * non-blocking connect cannot wait: the kernel refuses it at once (EAGAIN)
 * while the listener's backlog is full. A blocking call that the channel's
 * close ends works for connecting, writing and reading alike.
 */
final class Watchdog {

    /** A blocking call on the watched channel. */
    interface Call<T> {
        T run() throws IOException;
    }

    private Watchdog() {
    }

    /**
     * Runs {@code call}, and closes {@code channel} when it has not returned
     * within {@code bound}.
     *
     * @throws SocketTimeoutException with {@code late}'s message when the
     *     bound passed first; the channel is then closed
     * @throws IOException what {@code call} throws in time
     */
    static <T> T within(Closeable channel, Duration bound, Supplier<String> late, Call<T> call)
            throws IOException {
        // Whoever settles first decides: the call returning or the alarm closing.
        AtomicBoolean settled = new AtomicBoolean();
        ScheduledFuture<?> alarm = Timer.EXECUTOR.schedule(() -> {
            if (settled.compareAndSet(false, true)) {
                try {
                    channel.close();
                } catch (IOException ignored) {
                    // The call's thread closes it again and sees why.
                }
            }
        }, nanos(bound), TimeUnit.NANOSECONDS);
        T result;
        try {
            result = call.run();
        } catch (IOException | RuntimeException e) {
            if (settled.compareAndSet(false, true)) {
                alarm.cancel(false);
                throw e;
            }
            throw timedOut(late, e);
        }
        if (!settled.compareAndSet(false, true)) {
            throw timedOut(late, null);
        }
        alarm.cancel(false);
        return result;
    }

    /** {@code duration} in nanoseconds, the longest that a long holds for one longer. */
    static long nanos(Duration duration) {
        try {
            return duration.toNanos();
        } catch (ArithmeticException e) {
            return Long.MAX_VALUE;
        }
    }

    /** "250 ms", "10 s": a bound as messages give it. */
    static String described(Duration duration) {
        if (duration.getNano() == 0 || duration.getSeconds() > Integer.MAX_VALUE) {
            return duration.getSeconds() + " s";
        }
        return duration.toMillis() + " ms";
    }

    private static SocketTimeoutException timedOut(Supplier<String> late, Exception cause) {
        SocketTimeoutException timeout = new SocketTimeoutException(late.get());
        if (cause != null) {
            timeout.initCause(cause);
        }
        return timeout;
    }

    // One thread for every bound of the application, made at the first one.
    private static final class Timer {
        static final ScheduledThreadPoolExecutor EXECUTOR = executor();

        private static ScheduledThreadPoolExecutor executor() {
            ScheduledThreadPoolExecutor executor = new ScheduledThreadPoolExecutor(1, task -> {
                Thread thread = new Thread(task, "quilmare-control-timeouts");
                thread.setDaemon(true);
                return thread;
            });
            executor.setRemoveOnCancelPolicy(true);
            return executor;
        }
    }
}
