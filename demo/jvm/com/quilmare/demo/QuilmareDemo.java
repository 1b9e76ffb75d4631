// SPDX-License-Identifier: Apache-2.0
package com.quilmare.demo;

import com.quilmare.control.QuilmareControl;
import com.quilmare.control.QuilmareControl.StartOutcome;
import com.quilmare.control.QuilmareControl.Status;
import com.quilmare.control.QuilmareControl.TunnelState;
import com.quilmare.control.StatusWatch;
import com.quilmare.control.TunnelSettings;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Optional;
import java.util.function.Predicate;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The demo's JVM application. It follows the tunnel with a watch from the
 * start and shows every state the launcher tells. It makes a start fail on
 * purpose (settings that are not an object) and shows the failure, writes
 * sample settings, starts the tunnel and waits until it is connected, then
 * stops it from outside the application: on the local VPN service it kills
 * the provider, on NetworkManager it takes the profile down with nmcli (the
 * plugin's lines in the daemon's log that QUILMARE_DEMO_PLUGIN_LOG names
 * show the tunnel's device come and go). It starts the tunnel again and
 * stops it. Exits 0 when all of that happened and was told, 1 when it did not.
 */
public final class QuilmareDemo {

    // Obviously fake values: the demo provider runs no tunnel.
    private static final TunnelSettings SAMPLE = TunnelSettings.builder()
            .address("vpn.example.net")
            .port(8443)
            .uuid("00000000-0000-4000-8000-000000000001")
            .publicKey("demo-public-key-not-a-real-key")
            .shortId("0123abcd")
            .sni("www.example.com")
            .flow("demo-flow")
            .build();

    // Generous: the provider is started on the service's own thread after "start" is taken.
    private static final long WAIT_MILLIS = 20_000;
    private static final Duration WAIT = Duration.ofMillis(WAIT_MILLIS);

    private static final Pattern PID = Pattern.compile("\"pid\"\\s*:\\s*(\\d+)");

    private QuilmareDemo() {
    }

    public static void main(String[] args) {
        try {
            run();
        } catch (Exception e) {
            System.err.println("demo app: " + e.getMessage());
            System.exit(1);
        }
    }

    private static void run() throws IOException, InterruptedException {
        say("control socket " + QuilmareControl.socketPath());
        Followed followed = new Followed();
        try (StatusWatch watch = QuilmareControl.watch(followed)) {
            followed.await("the state before any start", status -> true);
            failOnPurpose();
            Path settings = QuilmareControl.writeSettings(SAMPLE);
            say("settings written to " + settings + " (mode "
                    + PosixFilePermissions.toString(Files.getPosixFilePermissions(settings)) + ")");
            say("  " + SAMPLE);

            String pluginLog = System.getenv("QUILMARE_DEMO_PLUGIN_LOG");
            if (pluginLog != null && !pluginLog.isEmpty()) {
                runWithPlugin(Path.of(pluginLog), followed);
            } else {
                runLocally(followed);
            }
        }
        followed.awaitEnd();
    }

    private static void runLocally(Followed followed) throws IOException, InterruptedException {
        Path tunnels = tunnelsDirectory();
        Tunnel tunnel = start(() -> waitForTunnelUp(tunnels));
        say("tunnel up: provider pid " + tunnel.pid() + ", record " + tunnel.record().getFileName()
                + ", log " + tunnel.log().getFileName());

        int mark = followed.mark();
        if (!ProcessHandle.of(tunnel.pid()).map(ProcessHandle::destroyForcibly).orElse(false)) {
            throw new IllegalStateException("provider pid " + tunnel.pid() + " could not be killed");
        }
        say("killed provider pid " + tunnel.pid() + " from outside the launcher");
        Status down = followed.awaitAfter(mark, "the tunnel down", QuilmareDemo::isDown);
        say("tunnel stopped from outside, as told: " + described(down));

        tunnel = start(() -> waitForTunnelUp(tunnels));
        say("tunnel up again: provider pid " + tunnel.pid());
        stop();
        waitForTunnelDown(tunnel);
        say("tunnel down: provider pid " + tunnel.pid() + " has ended, its record is gone");
    }

    // On NetworkManager the tunnel is the plugin's, which says in the daemon's
    // log when it has brought its device up and when it has removed it.
    private static void runWithPlugin(Path log, Followed followed) throws IOException, InterruptedException {
        long known = lineCount(log);
        Matcher up = start(() -> waitForPlugin(log, known, null));
        say("tunnel up: plugin pid " + up.group(1) + ", device " + up.group(2));

        int mark = followed.mark();
        nmcli("connection", "down", "id", "Quilmare");
        say("took the profile down with nmcli, from outside the launcher");
        Status down = followed.awaitAfter(mark, "the tunnel down", QuilmareDemo::isDown);
        waitForPlugin(log, known, up);
        say("tunnel stopped from outside, as told: " + described(down) + "; plugin pid " + up.group(1)
                + " removed " + up.group(2));

        long later = lineCount(log);
        Matcher again = start(() -> waitForPlugin(log, later, null));
        say("tunnel up again: plugin pid " + again.group(1) + ", device " + again.group(2));
        stop();
        waitForPlugin(log, later, again);
        say("tunnel down: plugin pid " + again.group(1) + " removed " + again.group(2));
    }

    private interface Sighting<T> {
        T await() throws IOException, InterruptedException;
    }

    // Starts the tunnel, waits until the launcher tells it connected, and
    // then until `sighting` has seen it up.
    private static <T> T start(Sighting<T> sighting) throws IOException, InterruptedException {
        say("sending \"start\" and waiting");
        StartOutcome outcome = QuilmareControl.startAndWait(WAIT);
        if (!outcome.connected()) {
            throw new IllegalStateException("the start failed: " + outcome.failure().orElseThrow());
        }
        say("the start brought the tunnel up");
        return sighting.await();
    }

    private static void stop() throws IOException {
        say("sending \"stop\" and waiting");
        Status down = QuilmareControl.stopAndWait(WAIT);
        say("the stop took the tunnel down: " + described(down));
    }

    // A start whose settings are not a JSON object does nothing, silently on
    // the launcher's standard error; the application learns why from the
    // launcher's answer.
    private static void failOnPurpose() throws IOException {
        Files.writeString(QuilmareControl.settingsPath(), "[\"not settings\"]\n", StandardCharsets.UTF_8);
        say("sending \"start\" with settings that are not an object, on purpose");
        StartOutcome outcome = QuilmareControl.startAndWait(WAIT);
        if (outcome.connected()) {
            throw new IllegalStateException("the start made to fail brought the tunnel up");
        }
        say("the start failed, as it should: " + outcome.failure().orElseThrow());
    }

    private static boolean isDown(Status status) {
        return status.state() == TunnelState.DISCONNECTED || status.state() == TunnelState.INVALID;
    }

    private static String described(Status status) {
        return status.state().word() + status.reason().map(reason -> " (" + reason + ")").orElse("");
    }

    /** Shows each answer of the watch as it comes, and keeps them for the demo to wait on. */
    private static final class Followed implements StatusWatch.Listener {
        private final List<Status> told = new ArrayList<>();
        private StatusWatch.End end;

        @Override
        public synchronized void onStatus(Status status) {
            say("watch: " + described(status));
            told.add(status);
            notifyAll();
        }

        @Override
        public synchronized void onEnd(StatusWatch.End watchEnd) {
            say("watch ended: " + watchEnd.why().name().toLowerCase(Locale.ROOT)
                    + watchEnd.error().map(error -> " (" + error + ")").orElse(""));
            end = watchEnd;
            notifyAll();
        }

        // The count of answers told so far.
        synchronized int mark() {
            return told.size();
        }

        synchronized Status await(String what, Predicate<Status> wanted) throws InterruptedException {
            return awaitAfter(0, what, wanted);
        }

        // The first answer after the first `mark` that `wanted` holds for.
        synchronized Status awaitAfter(int mark, String what, Predicate<Status> wanted) throws InterruptedException {
            long deadline = System.currentTimeMillis() + WAIT_MILLIS;
            for (int next = mark;; next++) {
                while (next >= told.size()) {
                    long left = deadline - System.currentTimeMillis();
                    if (end != null || left <= 0) {
                        throw new IllegalStateException("the watch did not tell " + what
                                + (end != null ? ": it ended" : " within " + WAIT_MILLIS / 1000 + " s"));
                    }
                    wait(left);
                }
                if (wanted.test(told.get(next))) {
                    return told.get(next);
                }
            }
        }

        synchronized void awaitEnd() throws InterruptedException {
            while (end == null) {
                wait();
            }
            if (end.why() != StatusWatch.Why.CLOSED) {
                throw new IllegalStateException("the watch ended before the demo closed it: " + end.why());
            }
        }
    }

    private static void nmcli(String... arguments) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of("nmcli"));
        command.addAll(List.of(arguments));
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8).strip();
        if (process.waitFor() != 0) {
            throw new IllegalStateException(String.join(" ", command) + " failed: " + output);
        }
    }

    // The plugin's line, after the first `skip` lines of `log`, that its
    // tunnel is up (`up` null) or that the tunnel `up` told of was removed.
    private static Matcher waitForPlugin(Path log, long skip, Matcher up) throws IOException, InterruptedException {
        Pattern line = up == null
                ? Pattern.compile("^nm-quilmare-service\\[(\\d+)\\]: Tunnel (\\S+) up")
                : Pattern.compile("^nm-quilmare-service\\[" + up.group(1) + "\\]: Tunnel "
                        + Pattern.quote(up.group(2)) + " removed");
        return waitForLine(log, skip, line, up == null ? "no plugin brought a tunnel up"
                : "the plugin did not remove " + up.group(2));
    }

    private static long lineCount(Path log) throws IOException {
        try (var lines = Files.lines(log, StandardCharsets.ISO_8859_1)) {
            return lines.count();
        }
    }

    // The first line after the first `skip` of `log` that `pattern` finds.
    private static Matcher waitForLine(Path log, long skip, Pattern pattern, String failure)
            throws IOException, InterruptedException {
        long deadline = System.currentTimeMillis() + WAIT_MILLIS;
        while (System.currentTimeMillis() < deadline) {
            try (var lines = Files.lines(log, StandardCharsets.ISO_8859_1)) {
                Optional<Matcher> found = lines.skip(skip).map(pattern::matcher).filter(Matcher::find).findFirst();
                if (found.isPresent()) {
                    return found.get();
                }
            }
            Thread.sleep(100);
        }
        throw new IllegalStateException(failure + " within " + WAIT_MILLIS / 1000 + " s");
    }

    private record Tunnel(Path record, Path log, long pid) {
    }

    // The local VPN service keeps one record per running tunnel, beside the provider's log.
    private static Path tunnelsDirectory() {
        String home = System.getenv("HOME");
        if (home == null || home.isEmpty()) {
            throw new IllegalStateException("HOME is not set");
        }
        return Path.of(home, ".local", "state", "quilmare-vpn", "tunnels");
    }

    private static Tunnel waitForTunnelUp(Path tunnels) throws IOException, InterruptedException {
        long deadline = System.currentTimeMillis() + WAIT_MILLIS;
        while (System.currentTimeMillis() < deadline) {
            Optional<Tunnel> tunnel = findRunningTunnel(tunnels);
            if (tunnel.isPresent()) {
                return tunnel.get();
            }
            Thread.sleep(100);
        }
        throw new IllegalStateException("no provider came up within " + WAIT_MILLIS / 1000
                + " s (nothing running under " + tunnels + ")");
    }

    // Up: a record that names a running provider which has written its log.
    private static Optional<Tunnel> findRunningTunnel(Path tunnels) throws IOException {
        if (!Files.isDirectory(tunnels)) {
            return Optional.empty();
        }
        try (DirectoryStream<Path> records = Files.newDirectoryStream(tunnels, "*.json")) {
            for (Path record : records) {
                Optional<Long> pid = readPid(record);
                String name = record.getFileName().toString();
                Path log = record.resolveSibling(name.substring(0, name.length() - ".json".length()) + ".log");
                if (pid.isPresent() && isRunning(pid.get()) && Files.isRegularFile(log) && Files.size(log) > 0) {
                    return Optional.of(new Tunnel(record, log, pid.get()));
                }
            }
        }
        return Optional.empty();
    }

    private static void waitForTunnelDown(Tunnel tunnel) throws InterruptedException {
        long deadline = System.currentTimeMillis() + WAIT_MILLIS;
        while (System.currentTimeMillis() < deadline) {
            if (!Files.exists(tunnel.record()) && !isRunning(tunnel.pid())) {
                return;
            }
            Thread.sleep(100);
        }
        throw new IllegalStateException("provider pid " + tunnel.pid() + " still up " + WAIT_MILLIS / 1000
                + " s after \"stop\"");
    }

    private static Optional<Long> readPid(Path record) throws IOException {
        String text;
        try {
            text = Files.readString(record, StandardCharsets.UTF_8);
        } catch (NoSuchFileException e) {
            return Optional.empty();
        }
        Matcher pid = PID.matcher(text);
        return pid.find() ? Optional.of(Long.parseLong(pid.group(1))) : Optional.empty();
    }

    // A provider that has ended may linger as a zombie until its parent reaps it.
    private static boolean isRunning(long pid) {
        try {
            String stat = Files.readString(Path.of("/proc", Long.toString(pid), "stat"));
            int end = stat.lastIndexOf(')');
            return end >= 0 && end + 2 < stat.length() && stat.charAt(end + 2) != 'Z';
        } catch (IOException e) {
            return false;
        }
    }

    private static void say(String line) {
        System.out.println("demo app: " + line);
    }
}
