// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import static com.quilmare.control.Checks.expect;
import static com.quilmare.control.Checks.expectEqual;

import com.quilmare.control.QuilmareControl.FailureKind;
import com.quilmare.control.QuilmareControl.StartOutcome;
import com.quilmare.control.QuilmareControl.Status;
import com.quilmare.control.QuilmareControl.TunnelState;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The client against the built launcher on the local service, run as the
 * launcher's child by launcher_watch_road.sh: a watch follows the tunnel
 * through a start made to fail, a start, the provider killed from outside, a
 * start again and a stop, and the launcher's bound on watchers holds.
 * Exits 0 when every step was told as it should be.
 */
public final class LauncherWatchRoad {

    private static final Duration WAIT = Duration.ofSeconds(20);
    private static final String NOT_AN_OBJECT = "settings error: vpn-tunnel-config.json is not a JSON object";
    private static final TunnelSettings SAMPLE = TunnelSettings.builder().address("vpn.example.net").port(8443)
            .uuid("00000000-0000-4000-8000-000000000001").publicKey("test-public-key").shortId("0123abcd")
            .sni("www.example.com").build();
    private static final Pattern PID = Pattern.compile("\"pid\"\\s*:\\s*(\\d+)");

    /** A watch's answers as a queue that the road takes them from. */
    private static final class Followed implements StatusWatch.Listener {
        private final LinkedBlockingQueue<Object> told = new LinkedBlockingQueue<>();

        @Override
        public void onStatus(Status status) {
            told.add(status);
        }

        @Override
        public void onEnd(StatusWatch.End end) {
            told.add(end);
        }

        // Takes answers until one that `wanted` holds for, and returns it.
        Status until(String what, Predicate<Status> wanted) throws InterruptedException {
            long deadline = System.nanoTime() + WAIT.toNanos();
            List<Object> seen = new ArrayList<>();
            for (;;) {
                Object next = told.poll(deadline - System.nanoTime(), TimeUnit.NANOSECONDS);
                if (next == null) {
                    throw new AssertionError("the watch did not tell " + what + " within " + WAIT + "; it told " + seen);
                }
                seen.add(next);
                if (next instanceof Status status && wanted.test(status)) {
                    System.out.println("watch told " + status);
                    return status;
                }
                if (next instanceof StatusWatch.End end) {
                    throw new AssertionError("the watch ended before it told " + what + ": " + end + "; it told " + seen);
                }
            }
        }

        StatusWatch.End end() throws InterruptedException {
            for (;;) {
                Object next = told.poll(WAIT.toNanos(), TimeUnit.NANOSECONDS);
                if (next instanceof StatusWatch.End end) {
                    return end;
                }
                expect(next != null, "the watch did not end");
            }
        }
    }

    private LauncherWatchRoad() {
    }

    public static void main(String[] args) {
        try {
            run();
            System.out.println("the road passed");
            System.exit(0);
        } catch (Exception | AssertionError e) {
            System.err.println("FAILED: " + e);
            e.printStackTrace();
            System.exit(1);
        }
    }

    private static void run() throws Exception {
        ControlClient launcher = ControlClient.fromEnvironment();
        Followed followed = new Followed();
        try (StatusWatch watch = launcher.watch(followed)) {
            followed.until("no configuration yet", status -> status.equals(
                    new Status(TunnelState.INVALID, Optional.empty())));

            Files.writeString(QuilmareControl.settingsPath(), "[\"not settings\"]\n", StandardCharsets.UTF_8);
            for (int time = 1; time <= 2; time++) {
                // The second start fails with the same line: still told as this start's failure.
                StartOutcome outcome = launcher.startAndWait(WAIT);
                expectEqual(Optional.of(NOT_AN_OBJECT), outcome.failure(), "start " + time + "'s failure");
                expectEqual(Optional.of(FailureKind.SETTINGS), outcome.failureKind(), "its kind");
            }
            followed.until("the failed start", status -> status.lastStartFailure().equals(Optional.of(NOT_AN_OBJECT)));

            QuilmareControl.writeSettings(SAMPLE);
            StartOutcome outcome = launcher.startAndWait(WAIT);
            expect(outcome.connected(), "the start: " + outcome);
            followed.until("the tunnel up", status -> status.equals(new Status(TunnelState.CONNECTED, Optional.empty())));

            long provider = providerPid();
            expect(ProcessHandle.of(provider).map(ProcessHandle::destroyForcibly).orElse(false),
                    "provider " + provider + " killed");
            Status ended = followed.until("the provider's end", status -> status.state() == TunnelState.DISCONNECTED
                    && status.tunnelFailure().isPresent());
            expectEqual(Optional.of(FailureKind.TUNNEL_ENDED), ended.failureKind(), "the end's kind: " + ended);

            outcome = launcher.startAndWait(WAIT);
            expect(outcome.connected(), "the start after the kill: " + outcome);
            followed.until("the tunnel up again, its failure gone",
                    status -> status.equals(new Status(TunnelState.CONNECTED, Optional.empty())));

            watchersBounded(launcher);

            Status down = launcher.stopAndWait(WAIT);
            expectEqual(TunnelState.DISCONNECTED, down.state(), "the state after the stop");
            followed.until("the tunnel down", status -> status.equals(
                    new Status(TunnelState.DISCONNECTED, Optional.empty())));
            expectEqual(new Status(TunnelState.DISCONNECTED, Optional.empty()), launcher.status(), "status()");

            watch.close();
            expectEqual(StatusWatch.Why.CLOSED, followed.end().why(), "why the watch ended");
        }
    }

    // With this road's watch, 15 more are served; the 17th gets one answer and its end.
    private static void watchersBounded(ControlClient launcher) throws IOException, InterruptedException {
        List<StatusWatch> watches = new ArrayList<>();
        try {
            List<Followed> served = new ArrayList<>();
            for (int i = 0; i < 15; i++) {
                Followed followed = new Followed();
                watches.add(launcher.watch(followed));
                served.add(followed);
            }
            for (Followed followed : served) {
                followed.until("the tunnel up", status -> status.state() == TunnelState.CONNECTED);
            }
            Followed refused = new Followed();
            watches.add(launcher.watch(refused));
            refused.until("the tunnel up", status -> status.state() == TunnelState.CONNECTED);
            expectEqual(StatusWatch.Why.LAUNCHER_FULL, refused.end().why(), "the 17th watch's end");
            for (Followed followed : served) {
                expect(followed.told.isEmpty(), "a served watch told more: " + followed.told);
            }
        } finally {
            for (StatusWatch watch : watches) {
                watch.close();
            }
        }
    }

    // The running provider, from the local service's record of it.
    private static long providerPid() throws IOException {
        Path tunnels = Path.of(System.getenv("HOME"), ".local", "state", "quilmare-vpn", "tunnels");
        try (DirectoryStream<Path> records = Files.newDirectoryStream(tunnels, "*.json")) {
            for (Path record : records) {
                Matcher pid = PID.matcher(Files.readString(record, StandardCharsets.UTF_8));
                if (pid.find()) {
                    return Long.parseLong(pid.group(1));
                }
            }
        }
        throw new AssertionError("no provider recorded under " + tunnels);
    }
}
