// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import java.util.ArrayDeque;
import java.util.Queue;
import java.util.concurrent.Executor;

/**
 * Runs calls one at a time and in the order given, through an executor that
 * may run them on any thread, or at once on the caller's thread when there is
 * none. Each call is handed to the executor on its own, so that a user
 * interface's thread runs other work between them.
 */
final class SerialCalls {

    private final Executor executor;
    private final Queue<Runnable> waiting = new ArrayDeque<>();
    // Whether a call is with the executor; guarded by `waiting`.
    private boolean handedOver;

    /** Calls through {@code executor}, or on the caller's thread when it is null. */
    SerialCalls(Executor executor) {
        this.executor = executor;
    }

    /**
     * Runs {@code call} after every call given before it.
     *
     * @throws RuntimeException what the executor throws when it refuses the call
     */
    void run(Runnable call) {
        if (executor == null) {
            call.run();
            return;
        }
        synchronized (waiting) {
            waiting.add(call);
            if (handedOver) {
                return;
            }
            handedOver = true;
        }
        handOver();
    }

    private void handOver() {
        try {
            executor.execute(this::runNext);
        } catch (RuntimeException e) {
            synchronized (waiting) {
                waiting.clear();
                handedOver = false;
            }
            throw e;
        }
    }

    private void runNext() {
        Runnable call;
        synchronized (waiting) {
            call = waiting.remove();
        }
        try {
            call.run();
        } finally {
            boolean more;
            synchronized (waiting) {
                more = !waiting.isEmpty();
                handedOver = more;
            }
            if (more) {
                handOver();
            }
        }
    }
}
