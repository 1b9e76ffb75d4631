// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

/** Runs a test's named cases, tells each failure and exits 0 only when none failed. */
final class Checks {

    /** A case's body: fails by throwing. */
    interface Body {
        void run() throws Exception;
    }

    private int passed;
    private int failed;

    void check(String name, Body body) {
        try {
            body.run();
            passed++;
        } catch (Exception | AssertionError e) {
            failed++;
            System.err.println("FAILED: " + name + ": " + e);
            if (!(e instanceof AssertionError)) {
                e.printStackTrace();
            }
        }
    }

    static void expect(boolean condition, String what) {
        if (!condition) {
            throw new AssertionError(what);
        }
    }

    static void expectEqual(Object expected, Object actual, String what) {
        if (!expected.equals(actual)) {
            throw new AssertionError(what + ": expected " + expected + ", got " + actual);
        }
    }

    /** Exits with the outcome; the peers' and watches' daemon threads do not hold it up. */
    void exit() {
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
