// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.SynchronousQueue;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;

/**
 * Runs the client's blocking calls on threads of the library's, each to a
 * future of its own. The threads are daemon threads ("quilmare-control-async"),
 * made as calls need them and ended after a minute without work.
 */
final class AsyncCalls {

    /** A blocking call of the client. */
    interface Call<T> {
        T run() throws Exception;
    }

    private AsyncCalls() {
    }

    /**
     * Starts {@code call} on a thread of the library's.
     *
     * @return completed with what the call returns, or exceptionally with
     *     what it throws; cancelling it does not stop the call
     */
    static <T> CompletableFuture<T> start(Call<T> call) {
        CompletableFuture<T> future = new CompletableFuture<>();
        Threads.EXECUTOR.execute(() -> {
            try {
                future.complete(call.run());
            } catch (Exception | Error e) {
                future.completeExceptionally(e);
            }
        });
        return future;
    }

    private static final class Threads {
        static final ExecutorService EXECUTOR = new ThreadPoolExecutor(0, Integer.MAX_VALUE, 60, TimeUnit.SECONDS,
                new SynchronousQueue<>(), task -> {
                    Thread thread = new Thread(task, "quilmare-control-async");
                    thread.setDaemon(true);
                    return thread;
                });
    }
}
