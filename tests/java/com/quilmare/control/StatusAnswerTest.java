// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import static com.quilmare.control.Checks.expect;
import static com.quilmare.control.Checks.expectEqual;

import com.quilmare.control.QuilmareControl.Status;
import com.quilmare.control.QuilmareControl.TunnelState;
import java.net.ProtocolException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;

/** The launcher's answers as the client reads them: one answer of "status", and the stream of "watch". */
public final class StatusAnswerTest {

    private record Taken(String answer, TunnelState state, Optional<String> reason) {
        Taken(String answer, TunnelState state) {
            this(answer, state, Optional.empty());
        }

        Taken(String answer, TunnelState state, String reason) {
            this(answer, state, Optional.of(reason));
        }
    }

    private static final List<Taken> TAKEN = List.of(
            new Taken("invalid\n", TunnelState.INVALID),
            new Taken("disconnected\n", TunnelState.DISCONNECTED),
            new Taken("connecting\n", TunnelState.CONNECTING),
            new Taken("connected\n", TunnelState.CONNECTED),
            new Taken("reasserting\n", TunnelState.REASSERTING),
            new Taken("disconnecting\n", TunnelState.DISCONNECTING),
            new Taken("unknown\nstatus error: the VPN configuration service did not answer within 5 s\n",
                    TunnelState.UNKNOWN, "status error: the VPN configuration service did not answer within 5 s"),
            new Taken("unknown\n", TunnelState.UNKNOWN),
            // A newer launcher's word, and near misses of known ones.
            new Taken("paused\n", TunnelState.UNKNOWN),
            new Taken("paused\nwaiting for the network\n", TunnelState.UNKNOWN, "waiting for the network"),
            new Taken("Connected\n", TunnelState.CONNECTED),
            new Taken(" connected\n", TunnelState.UNKNOWN),
            new Taken("connected\r\n", TunnelState.UNKNOWN),
            // The last newline missing.
            new Taken("connected", TunnelState.CONNECTED),
            new Taken("disconnected\nstartVPNTunnel error: no provider", TunnelState.DISCONNECTED,
                    "startVPNTunnel error: no provider"),
            new Taken("disconnected\nstartVPNTunnel error: no provider\n", TunnelState.DISCONNECTED,
                    "startVPNTunnel error: no provider"),
            // Lines after the second are left to later launchers.
            new Taken("connected\nthe tunnel failed: the VPN service failed to start\nmore\nand more\n",
                    TunnelState.CONNECTED, "the tunnel failed: the VPN service failed to start"),
            // An empty line ends the answer, as in a watch's stream.
            new Taken("connected\n\n", TunnelState.CONNECTED),
            new Taken("connected\n\nsettings error: vpn-tunnel-config.json is missing\n", TunnelState.CONNECTED),
            new Taken("\n\nconnecting\n", TunnelState.CONNECTING),
            new Taken("disconnected\nsettings error: caf\u00e9\n", TunnelState.DISCONNECTED,
                    "settings error: caf\u00e9"));

    private record Reasons(Status status, Optional<String> startFailure, Optional<String> tunnelFailure) {
    }

    private static final List<Reasons> REASONS = reasons();

    private StatusAnswerTest() {
    }

    private static List<Reasons> reasons() {
        List<Reasons> reasons = new ArrayList<>();
        for (String line : List.of("saveToPreferences error: the store is full",
                "loadAllFromPreferences error: D-Bus timed out", "loadFromPreferences error: not found",
                "startVPNTunnel error: no provider", "settings error: vpn-tunnel-config.json is not JSON")) {
            reasons.add(new Reasons(status(TunnelState.DISCONNECTED, line), Optional.of(line), Optional.empty()));
        }
        String failed = "the tunnel failed: the VPN service failed to start";
        reasons.add(new Reasons(status(TunnelState.DISCONNECTED, failed), Optional.empty(), Optional.of(failed)));
        // The tunnel of an earlier start still up, the last start failed.
        String missing = "settings error: vpn-tunnel-config.json is missing";
        reasons.add(new Reasons(status(TunnelState.CONNECTED, missing), Optional.of(missing), Optional.empty()));
        reasons.add(new Reasons(status(TunnelState.UNKNOWN, "status error: the bus refused the launcher"),
                Optional.empty(), Optional.empty()));
        reasons.add(new Reasons(new Status(TunnelState.DISCONNECTED, Optional.empty()),
                Optional.empty(), Optional.empty()));
        return reasons;
    }

    private static Status status(TunnelState state, String reason) {
        return new Status(state, Optional.of(reason));
    }

    public static void main(String[] args) {
        Checks checks = new Checks();
        for (Taken taken : TAKEN) {
            checks.check("status answer " + show(taken.answer()), () -> {
                Status status = AnswerReader.parse(taken.answer().getBytes(StandardCharsets.UTF_8));
                expectEqual(new Status(taken.state(), taken.reason()), status, "the status");
            });
        }
        checks.check("text that is not UTF-8 is read with U+FFFD", () -> {
            byte[] answer = "disconnected\nsettings error: \u0000\n".getBytes(StandardCharsets.UTF_8);
            answer[answer.length - 2] = (byte) 0xff;
            expectEqual(Optional.of("settings error: \ufffd"), AnswerReader.parse(answer).reason(), "the reason");
        });
        for (String none : List.of("", "\n", "\n\n\n")) {
            checks.check("no line at all in " + show(none), () -> {
                try {
                    Status status = AnswerReader.parse(none.getBytes(StandardCharsets.UTF_8));
                    throw new AssertionError("taken as " + status);
                } catch (ProtocolException e) {
                    expect(e.getMessage().endsWith(show(none)), "the message quotes the answer: " + e.getMessage());
                }
            });
        }
        checks.check("an answer longer than the limit", () -> {
            try {
                AnswerReader.parse(("connected\n" + "x".repeat(AnswerReader.ANSWER_LIMIT)).getBytes(StandardCharsets.UTF_8));
                throw new AssertionError("taken");
            } catch (ProtocolException e) {
                expect(e.getMessage().contains("longer than"), e.getMessage());
            }
        });
        for (Reasons reasons : REASONS) {
            checks.check("the reason of " + reasons.status(), () -> {
                expectEqual(reasons.startFailure(), reasons.status().lastStartFailure(), "lastStartFailure()");
                expectEqual(reasons.tunnelFailure(), reasons.status().tunnelFailure(), "tunnelFailure()");
            });
        }
        checks.check("a watch's stream split at every byte", StatusAnswerTest::splitEverywhere);
        checks.exit();
    }

    // However the stream's bytes come, the same answers are read, each once
    // its empty line (or the end of the stream) has come.
    private static void splitEverywhere() throws ProtocolException {
        String stream = "invalid\n\n" + "disconnected\nsettings error: vpn-tunnel-config.json is missing\n\n"
                + "\n" + "connecting\n\n" + "connected\nthe tunnel failed: caf\u00e9\nextra\n\n" + "disconnected";
        List<Status> expected = List.of(
                new Status(TunnelState.INVALID, Optional.empty()),
                status(TunnelState.DISCONNECTED, "settings error: vpn-tunnel-config.json is missing"),
                new Status(TunnelState.CONNECTING, Optional.empty()),
                status(TunnelState.CONNECTED, "the tunnel failed: caf\u00e9"),
                new Status(TunnelState.DISCONNECTED, Optional.empty()));
        byte[] bytes = stream.getBytes(StandardCharsets.UTF_8);
        for (int first = 0; first <= bytes.length; first++) {
            for (int second = first; second <= bytes.length; second++) {
                AnswerReader reader = new AnswerReader();
                List<Status> read = new ArrayList<>();
                read.addAll(reader.take(ByteBuffer.wrap(bytes, 0, first)));
                read.addAll(reader.take(ByteBuffer.wrap(bytes, first, second - first)));
                read.addAll(reader.take(ByteBuffer.wrap(bytes, second, bytes.length - second)));
                int beforeEnd = read.size();
                reader.end().ifPresent(read::add);
                expectEqual(expected, read, "split at " + first + " and " + second);
                expectEqual(expected.size() - 1, beforeEnd, "answers before the end, split at " + first + " and " + second);
            }
        }
    }

    private static String show(String answer) {
        return AnswerReader.quoted(answer);
    }
}
