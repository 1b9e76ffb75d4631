// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import static com.quilmare.control.Checks.expect;
import static com.quilmare.control.Checks.expectEqual;

import com.quilmare.control.QuilmareControl.FailureKind;
import com.quilmare.control.QuilmareControl.Status;
import com.quilmare.control.QuilmareControl.TunnelState;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.function.Consumer;

/**
 * The settings as an application makes them (the builder and its checks),
 * the state words, the kinds of failure lines, and the null arguments refused
 * by name.
 */
public final class SettingsTest {

    private SettingsTest() {
    }

    public static void main(String[] args) {
        Checks checks = new Checks();
        checks.check("the builder starts from the settings file's defaults", SettingsTest::defaults);
        checks.check("each setter sets its own member", SettingsTest::namedSetters);
        checks.check("the port is checked when the settings are built", SettingsTest::ports);
        checks.check("an unpaired surrogate is refused, naming the member", SettingsTest::surrogates);
        checks.check("toString shows no credential", SettingsTest::noCredentials);
        checks.check("state words in any case", SettingsTest::stateWords);
        checks.check("the kinds of failure lines", SettingsTest::failureKinds);
        checks.check("null arguments are refused by name", SettingsTest::nulls);
        checks.exit();
    }

    private static void defaults() {
        TunnelSettings settings = TunnelSettings.builder().build();
        expectEqual(new TunnelSettings("", 443, "", "", "", "", "", "reality", false), settings, "the defaults");
    }

    private static void namedSetters() {
        TunnelSettings settings = TunnelSettings.builder().address("a").port(8443).uuid("u").publicKey("k")
                .shortId("s").sni("n").flow("f").security("tls").allowInsecure(true).build();
        expectEqual(new TunnelSettings("a", 8443, "u", "k", "s", "n", "f", "tls", true), settings, "the settings");
        expectEqual(settings, settings.toBuilder().build(), "the settings rebuilt");
        expectEqual("k2", settings.toBuilder().publicKey("k2").build().publicKey(), "one changed");
        expectEqual("{\n  \"address\": \"a\",\n  \"port\": 8443,\n  \"uuid\": \"u\",\n  \"publicKey\": \"k\",\n"
                + "  \"shortId\": \"s\",\n  \"sni\": \"n\",\n  \"flow\": \"f\",\n  \"security\": \"tls\",\n"
                + "  \"allowInsecure\": true\n}\n", settings.toJson(), "the file's text");
    }

    private static void ports() {
        for (long port : List.of(1L, 443L, 65535L)) {
            expectEqual(port, TunnelSettings.builder().port(port).build().port(), "port " + port);
        }
        for (long port : List.of(0L, -1L, 65536L, Long.MAX_VALUE, Long.MIN_VALUE)) {
            TunnelSettings.Builder builder = TunnelSettings.builder().port(port);
            refused(IllegalArgumentException.class, "port", () -> builder.build());
            refused(IllegalArgumentException.class, "port",
                    () -> new TunnelSettings("", port, "", "", "", "", "", "", false));
        }
    }

    private static void surrogates() {
        Map<String, Consumer<TunnelSettings.Builder>> setters = Map.of(
                "address", b -> b.address(BAD), "uuid", b -> b.uuid(BAD), "publicKey", b -> b.publicKey(BAD),
                "shortId", b -> b.shortId(BAD), "sni", b -> b.sni(BAD), "flow", b -> b.flow(BAD),
                "security", b -> b.security(BAD));
        for (Map.Entry<String, Consumer<TunnelSettings.Builder>> setter : setters.entrySet()) {
            TunnelSettings.Builder builder = TunnelSettings.builder();
            setter.getValue().accept(builder);
            IllegalArgumentException e = refused(IllegalArgumentException.class, setter.getKey(), builder::build);
            expect(!e.getMessage().contains("secret"), "the text is not quoted: " + e.getMessage());
        }
        for (String bad : List.of("\ud800", "\udc00", "x\udc00\ud800", "\ud800x")) {
            refused(IllegalArgumentException.class, "uuid", () -> TunnelSettings.builder().uuid(bad).build());
        }
        // A pair, as an emoji is, is text like any other.
        expectEqual("\ud83d\ude00", TunnelSettings.builder().sni("\ud83d\ude00").build().sni(), "a pair");
    }

    private static final String BAD = "secret\ud800";

    private static void noCredentials() {
        String shown = TunnelSettings.builder().address("vpn.example.net").uuid("uuid-credential")
                .publicKey("key-credential").shortId("short-credential").build().toString();
        expect(shown.contains("vpn.example.net"), "the address shown: " + shown);
        for (String credential : List.of("uuid-credential", "key-credential", "short-credential")) {
            expect(!shown.contains(credential), credential + " shown: " + shown);
        }
    }

    private static void stateWords() {
        for (TunnelState state : TunnelState.values()) {
            for (String word : List.of(state.word(), state.word().toUpperCase(java.util.Locale.ROOT),
                    Character.toUpperCase(state.word().charAt(0)) + state.word().substring(1))) {
                expectEqual(state, TunnelState.ofWord(word), "ofWord(" + word + ")");
            }
        }
        for (String word : List.of("", "connected ", "up", "CONNECTEDX")) {
            expectEqual(TunnelState.UNKNOWN, TunnelState.ofWord(word), "ofWord(" + word + ")");
        }
    }

    private record Kind(String line, FailureKind kind, boolean ofStart) {
    }

    private static void failureKinds() {
        List<Kind> kinds = List.of(
                new Kind("settings error: vpn-tunnel-config.json is missing", FailureKind.SETTINGS, true),
                new Kind("loadAllFromPreferences error: the store is locked", FailureKind.LISTING, true),
                new Kind("saveToPreferences error: no room", FailureKind.SAVE, true),
                new Kind("loadFromPreferences error: gone", FailureKind.LOAD, true),
                new Kind("startVPNTunnel error: the provider did not start", FailureKind.START, true),
                new Kind("the tunnel failed: the VPN service failed to start", FailureKind.TUNNEL_FAILED, false),
                new Kind("the tunnel ended: its provider exited with status 1", FailureKind.TUNNEL_ENDED, false),
                new Kind("the tunnel was disconnected: the connection was removed", FailureKind.TUNNEL_ENDED, false),
                new Kind("a later launcher's line", FailureKind.UNKNOWN, false),
                new Kind("Settings error: not the launcher's case", FailureKind.UNKNOWN, false));
        for (Kind k : kinds) {
            Status status = new Status(TunnelState.DISCONNECTED, Optional.of(k.line()));
            expectEqual(k.kind(), FailureKind.of(k.line()), "the kind of " + k.line());
            expectEqual(Optional.of(k.kind()), status.failureKind(), "the status's kind of " + k.line());
            expectEqual(k.ofStart(), status.lastStartFailure().isPresent(), "a start's failure: " + k.line());
            expectEqual(!k.ofStart(), status.tunnelFailure().isPresent(), "a tunnel's failure: " + k.line());
        }
        expectEqual(Optional.empty(), new Status(TunnelState.CONNECTED, Optional.empty()).failureKind(), "none");
        expectEqual(Optional.empty(), new Status(TunnelState.UNKNOWN, Optional.of("status error: the bus"))
                .failureKind(), "why the state is not known");
    }

    private static void nulls() {
        ControlClient client = new ControlClient(Path.of("/nonexistent/vpn-control.sock"));
        Map<String, Checks.Body> calls = new java.util.LinkedHashMap<>();
        calls.put("command", () -> client.send(null));
        calls.put("listener", () -> client.watch(null));
        calls.put("executor", () -> client.watch(status -> { }, null));
        calls.put("timeout", () -> client.startAndWait(null));
        calls.put("timeout ", () -> client.stopAndWaitAsync(null));
        calls.put("socket", () -> new ControlClient(null));
        calls.put("word", () -> TunnelState.ofWord(null));
        calls.put("line", () -> FailureKind.of(null));
        calls.put("address", () -> TunnelSettings.builder().address(null));
        calls.put("shortId", () -> new TunnelSettings("", 1, "", "", null, "", "", "", false));
        calls.put("settings", () -> QuilmareControl.writeSettings(null));
        for (Map.Entry<String, Checks.Body> call : calls.entrySet()) {
            refused(NullPointerException.class, call.getKey().strip(), call.getValue());
        }
    }

    // `body` throws a `kind` whose message begins with `member`.
    private static <T extends Exception> T refused(Class<T> kind, String member, Checks.Body body) {
        try {
            body.run();
        } catch (Exception e) {
            expect(kind.isInstance(e) && e.getMessage() != null && e.getMessage().startsWith(member),
                    "expected " + kind.getSimpleName() + " naming " + member + ", got " + e);
            return kind.cast(e);
        }
        throw new AssertionError("expected " + kind.getSimpleName() + " naming " + member + ", nothing thrown");
    }
}
