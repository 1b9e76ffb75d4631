// SPDX-License-Identifier: Apache-2.0
package com.quilmare.demo;

import com.quilmare.control.QuilmareControl;
import com.quilmare.control.QuilmareControl.Command;
import com.quilmare.control.QuilmareControl.Status;
import com.quilmare.control.QuilmareControl.TunnelState;
import com.quilmare.control.TunnelSettings;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Optional;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The demo's JVM application: first makes a start fail on purpose (settings
 * that are not an object) and shows the failure as the launcher's "status"
 * tells it; then writes sample settings, starts the tunnel, shows its state
 * until it is connected, watches the provider come up in the local VPN
 * service's store, stops the tunnel, shows its state until it is
 * disconnected and watches it go down. On NetworkManager it watches the
 * plugin's lines in the daemon's log that QUILMARE_DEMO_PLUGIN_LOG names
 * instead. Exits 0 when all of that happened, 1 when it did not.
 */
public final class QuilmareDemo {

    // Obviously fake values: the demo provider runs no tunnel.
    private static final TunnelSettings SAMPLE = new TunnelSettings(
            "vpn.example.net", 8443, "00000000-0000-4000-8000-000000000001",
            "demo-public-key-not-a-real-key", "0123abcd", "www.example.com",
            "demo-flow", "reality", false);

    // Generous: the provider is started on the service's own thread after "start" is taken.
    private static final long WAIT_MILLIS = 20_000;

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
        showStatus("before any start");
        failOnPurpose();
        Path settings = QuilmareControl.writeSettings(SAMPLE);
        say("settings written to " + settings + " (mode "
                + PosixFilePermissions.toString(Files.getPosixFilePermissions(settings)) + ")");
        say("  " + SAMPLE);

        String pluginLog = System.getenv("QUILMARE_DEMO_PLUGIN_LOG");
        if (pluginLog != null && !pluginLog.isEmpty()) {
            runWithPlugin(Path.of(pluginLog));
            return;
        }
        Path tunnels = tunnelsDirectory();
        QuilmareControl.send(Command.START);
        say("sent \"start\"");
        waitForState(TunnelState.CONNECTED);
        Tunnel tunnel = waitForTunnelUp(tunnels);
        say("tunnel up: provider pid " + tunnel.pid() + ", record " + tunnel.record().getFileName()
                + ", log " + tunnel.log().getFileName());

        QuilmareControl.send(Command.STOP);
        say("sent \"stop\"");
        waitForState(TunnelState.DISCONNECTED);
        waitForTunnelDown(tunnel);
        say("tunnel down: provider pid " + tunnel.pid() + " has ended, its record is gone");
    }

    // On NetworkManager the tunnel is the plugin's, which says in the daemon's
    // log when it has brought its device up and when it has removed it.
    private static void runWithPlugin(Path log) throws IOException, InterruptedException {
        long known = Files.lines(log, StandardCharsets.ISO_8859_1).count();
        QuilmareControl.send(Command.START);
        say("sent \"start\"");
        waitForState(TunnelState.CONNECTED);
        Matcher up = waitForLine(log, known, Pattern.compile("^nm-quilmare-service\\[(\\d+)\\]: Tunnel (\\S+) up"),
                "no plugin brought a tunnel up");
        say("tunnel up: plugin pid " + up.group(1) + ", device " + up.group(2));
        QuilmareControl.send(Command.STOP);
        say("sent \"stop\"");
        waitForState(TunnelState.DISCONNECTED);
        waitForLine(log, known, Pattern.compile("^nm-quilmare-service\\[" + up.group(1) + "\\]: Tunnel "
                + Pattern.quote(up.group(2)) + " removed"), "the plugin did not remove " + up.group(2));
        say("tunnel down: plugin pid " + up.group(1) + " removed " + up.group(2));
    }

    // A start whose settings are not a JSON object does nothing, silently on
    // the launcher's standard error; the application learns why from "status".
    private static void failOnPurpose() throws IOException {
        Files.writeString(QuilmareControl.settingsPath(), "[\"not settings\"]\n", StandardCharsets.UTF_8);
        QuilmareControl.send(Command.START);
        say("sent \"start\" with settings that are not an object, on purpose");
        Status status = showStatus("after it");
        if (status.lastStartFailure().isEmpty()) {
            throw new IllegalStateException("the failed start was not told");
        }
    }

    // Shows what the launcher tells, as a window of the application would.
    private static Status showStatus(String when) throws IOException {
        Status status = QuilmareControl.status();
        say("status " + when + ": " + described(status));
        return status;
    }

    private static String described(Status status) {
        return status.state().word()
                + status.lastStartFailure().map(failure -> "; the last start failed: " + failure).orElse("");
    }

    // Shows each state the tunnel passes through, until it is `wanted`.
    private static void waitForState(TunnelState wanted) throws IOException, InterruptedException {
        long deadline = System.currentTimeMillis() + WAIT_MILLIS;
        TunnelState shown = null;
        while (System.currentTimeMillis() < deadline) {
            Status status = QuilmareControl.status();
            if (status.state() != shown) {
                shown = status.state();
                say("tunnel " + described(status));
            }
            if (shown == wanted) {
                return;
            }
            Thread.sleep(100);
        }
        throw new IllegalStateException("the tunnel was not " + wanted.word() + " within " + WAIT_MILLIS / 1000
                + " s, but " + shown.word());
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
