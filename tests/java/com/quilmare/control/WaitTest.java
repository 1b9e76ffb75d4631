// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import static com.quilmare.control.Checks.expect;
import static com.quilmare.control.Checks.expectEqual;

import com.quilmare.control.QuilmareControl.StartOutcome;
import com.quilmare.control.QuilmareControl.Status;
import java.io.IOException;
import java.net.ProtocolException;
import java.net.SocketTimeoutException;
import java.time.Duration;
import java.util.List;
import java.util.Optional;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;

/**
 * startAndWait() and stopAndWait() against a scripted launcher: the command
 * is taken, "status" is answered after it was carried out, and "watch"
 * follows, as the launcher orders them.
 */
public final class WaitTest {

    private static final String MISSING = "settings error: vpn-tunnel-config.json is missing";
    private static final String FAILED = "the tunnel failed: the VPN service failed to start";

    /**
     * A launcher's answers: to "status", then the pieces of the "watch"
     * stream (null when none is expected); it then holds the watch open, or
     * ends it when {@code ends}.
     */
    private record Script(String status, List<String> watch, boolean ends) {
        static Script answered(String status) {
            return new Script(status, null, false);
        }

        static Script watched(String status, boolean ends, String... watch) {
            return new Script(status, List.of(watch), ends);
        }
    }

    /** What the wait comes to: an outcome, or the kind of exception it throws. */
    private record Case(String name, String command, Script script, Object expected) {
    }

    private static final List<Case> CASES = List.of(
            // An earlier start failed the same way: the line is the same, and still this start's.
            new Case("the start fails as the one before it did", "start",
                    Script.answered("disconnected\n" + MISSING + "\n"), failed(MISSING)),
            new Case("the start fails while an earlier start's tunnel is up", "start",
                    Script.answered("connected\n" + MISSING + "\n"), failed(MISSING)),
            new Case("connected when the start was carried out", "start",
                    Script.answered("connected\n"), connected()),
            new Case("the tunnel failed at once", "start",
                    Script.answered("disconnected\n" + FAILED + "\n"), failed(FAILED)),
            new Case("connected later", "start",
                    Script.watched("connecting\n", false, "connecting\n\n", "connected\n\n"), connected()),
            new Case("the tunnel fails later", "start",
                    Script.watched("connecting\n", false, "connecting\n\n", "disconnected\n" + FAILED + "\n\n"),
                    failed(FAILED)),
            new Case("the state not known at first", "start",
                    Script.watched("unknown\nstatus error: the bus refused the launcher\n", false,
                            "unknown\nstatus error: the bus refused the launcher\n\n", "connected\n\n"), connected()),
            // A tunnel stopped from elsewhere is not this start's failure.
            new Case("stopped from elsewhere, then up again", "start",
                    Script.watched("connecting\n", false, "connecting\n\n", "disconnected\n\n", "connecting\n\n",
                            "connected\n\n"), connected()),
            new Case("never connected", "start",
                    Script.watched("connecting\n", false, "connecting\n\n"), SocketTimeoutException.class),
            new Case("the launcher exits first", "start",
                    Script.watched("connecting\n", true, "connecting\n\n"), LauncherGoneException.class),
            new Case("a launcher that does not know \"watch\"", "start",
                    Script.watched("connecting\n", true), ProtocolException.class),
            new Case("a launcher that does not know \"status\"", "start",
                    Script.answered(""), ProtocolException.class),
            new Case("down when the stop was carried out", "stop",
                    Script.answered("disconnected\n"), "disconnected\n"),
            new Case("no configuration to stop", "stop",
                    Script.answered("invalid\n"), "invalid\n"),
            new Case("down later, with the last start's failure still told", "stop",
                    Script.watched("disconnecting\n" + MISSING + "\n", false, "disconnecting\n" + MISSING + "\n\n",
                            "disconnected\n" + MISSING + "\n\n"), "disconnected\n" + MISSING + "\n"),
            new Case("never down", "stop",
                    Script.watched("disconnecting\n", false, "disconnecting\n\n"), SocketTimeoutException.class));

    private WaitTest() {
    }

    public static void main(String[] args) {
        Checks checks = new Checks();
        for (Case c : CASES) {
            checks.check(c.command() + "AndWait: " + c.name(), () -> run(c, false));
            checks.check(c.command() + "AndWaitAsync: " + c.name(), () -> run(c, true));
        }
        checks.exit();
    }

    // `async`: through the Async form.
    private static void run(Case c, boolean async) throws Exception {
        Script script = c.script();
        try (ScriptedPeer peer = new ScriptedPeer((index, conversation) -> {
            String word = conversation.readWord();
            switch (word) {
                case "status" -> conversation.write(script.status());
                case "watch" -> {
                    conversation.writeApart(script.watch().toArray(String[]::new));
                    if (!script.ends()) {
                        conversation.hold();
                    }
                }
                default -> {
                    // "start" and "stop" are taken by the close.
                }
            }
        })) {
            ControlClient client = new ControlClient(peer.socket());
            Duration timeout = Duration.ofMillis(c.expected() == SocketTimeoutException.class ? 500 : 20_000);
            Object outcome;
            try {
                outcome = async ? awaitAsync(c.command().equals("start") ? client.startAndWaitAsync(timeout)
                        : client.stopAndWaitAsync(timeout))
                        : c.command().equals("start") ? client.startAndWait(timeout) : client.stopAndWait(timeout);
            } catch (IOException e) {
                expect(c.expected() instanceof Class<?> kind && kind.isInstance(e)
                        && (kind != IOException.class || e.getClass() == IOException.class),
                        "it threw " + e + ", expected " + c.expected());
                outcome = null;
            }
            if (outcome != null) {
                Object expected = c.expected() instanceof String answer
                        ? AnswerReader.parse(answer.getBytes(java.nio.charset.StandardCharsets.UTF_8))
                        : c.expected();
                if (expected instanceof StartOutcome wanted) {
                    StartOutcome got = (StartOutcome) outcome;
                    expectEqual(wanted.failure(), got.failure(), "the failure");
                    expectEqual(wanted.connected(), got.connected(), "connected()");
                    expectEqual(wanted.failureKind(), got.failureKind(), "the failure's kind");
                } else {
                    expectEqual(expected, outcome, "the answer returned");
                }
            }
            List<String> words = script.watch() == null
                    ? List.of(c.command(), "status") : List.of(c.command(), "status", "watch");
            peer.stop();
            expectEqual(words, peer.words(), "the words sent, in order");
        }
    }

    // The future's outcome, or what the call threw.
    private static Object awaitAsync(CompletableFuture<?> future) throws Exception {
        try {
            return future.get(30, TimeUnit.SECONDS);
        } catch (ExecutionException e) {
            throw e.getCause() instanceof Exception cause ? cause : e;
        }
    }

    private static StartOutcome failed(String line) {
        return new StartOutcome(new Status(QuilmareControl.TunnelState.DISCONNECTED, Optional.of(line)),
                Optional.of(line));
    }

    private static StartOutcome connected() {
        return new StartOutcome(new Status(QuilmareControl.TunnelState.CONNECTED, Optional.empty()), Optional.empty());
    }
}
