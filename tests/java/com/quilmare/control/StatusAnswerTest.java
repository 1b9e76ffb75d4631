// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import com.quilmare.control.QuilmareControl.Status;
import com.quilmare.control.QuilmareControl.TunnelState;
import java.net.ProtocolException;
import java.util.List;
import java.util.Optional;

/** The answers to "status" that the client takes, and those it refuses. */
public final class StatusAnswerTest {

    private record Taken(String answer, TunnelState state, Optional<String> failure) {
    }

    private static final List<Taken> TAKEN = List.of(
            new Taken("invalid\n", TunnelState.INVALID, Optional.empty()),
            new Taken("disconnected\n", TunnelState.DISCONNECTED, Optional.empty()),
            new Taken("connecting\n", TunnelState.CONNECTING, Optional.empty()),
            new Taken("connected\n", TunnelState.CONNECTED, Optional.empty()),
            new Taken("reasserting\n", TunnelState.REASSERTING, Optional.empty()),
            new Taken("disconnecting\n", TunnelState.DISCONNECTING, Optional.empty()),
            new Taken("disconnected\nstartVPNTunnel error: no provider\n", TunnelState.DISCONNECTED,
                    Optional.of("startVPNTunnel error: no provider")),
            new Taken("invalid\nsettings error: vpn-tunnel-config.json is not a JSON object\n",
                    TunnelState.INVALID,
                    Optional.of("settings error: vpn-tunnel-config.json is not a JSON object")));

    // Each with what the exception's message must quote.
    private static final List<String[]> REFUSED = List.of(
            new String[] {"", "\"\""},
            new String[] {"connected", "\"connected\""},
            new String[] {"Connected\n", "\"Connected\\n\""},
            new String[] {"up\n", "\"up\\n\""},
            new String[] {"connected\n\n", "\"connected\\n\\n\""},
            new String[] {"connected\nfailure\nmore\n", "\"connected\\nfailure\\nmore\\n\""},
            new String[] {"connected\r\n", "\"connected\r\\n\""},
            new String[] {" connected\n", "\" connected\\n\""});

    private StatusAnswerTest() {
    }

    public static void main(String[] args) {
        int passed = 0;
        int failed = 0;
        for (Taken taken : TAKEN) {
            try {
                Status status = QuilmareControl.parseStatus(taken.answer());
                if (status.state() == taken.state() && status.lastStartFailure().equals(taken.failure())) {
                    passed++;
                    continue;
                }
                System.err.println("FAILED: " + show(taken.answer()) + " gave " + status);
            } catch (ProtocolException e) {
                System.err.println("FAILED: " + show(taken.answer()) + " refused: " + e.getMessage());
            }
            failed++;
        }
        for (String[] refused : REFUSED) {
            try {
                Status status = QuilmareControl.parseStatus(refused[0]);
                System.err.println("FAILED: " + show(refused[0]) + " taken as " + status);
                failed++;
            } catch (ProtocolException e) {
                if (e.getMessage().endsWith(refused[1])) {
                    passed++;
                } else {
                    System.err.println("FAILED: " + show(refused[0]) + " refused as: " + e.getMessage());
                    failed++;
                }
            }
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }

    private static String show(String answer) {
        return "\"" + answer.replace("\n", "\\n") + "\"";
    }
}
