// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import java.util.Objects;

/**
 * The nine tunnel settings that the launcher reads from the settings file and
 * hands to the packet-tunnel provider. The launcher passes them on unchanged;
 * only {@code address} is used by the launcher itself, as the server address.
 *
 * <p>Text values must not be null.
 */
public record TunnelSettings(
        String address,
        long port,
        String uuid,
        String publicKey,
        String shortId,
        String sni,
        String flow,
        String security,
        boolean allowInsecure) {

    public TunnelSettings {
        Objects.requireNonNull(address, "address");
        Objects.requireNonNull(uuid, "uuid");
        Objects.requireNonNull(publicKey, "publicKey");
        Objects.requireNonNull(shortId, "shortId");
        Objects.requireNonNull(sni, "sni");
        Objects.requireNonNull(flow, "flow");
        Objects.requireNonNull(security, "security");
    }

    /**
     * The settings as the file holds them: one JSON object with the nine
     * members, texts as strings, the port as an integer, allowInsecure as
     * true or false.
     */
    public String toJson() {
        StringBuilder json = new StringBuilder("{\n");
        member(json, "address", string(address)).append(",\n");
        member(json, "port", Long.toString(port)).append(",\n");
        member(json, "uuid", string(uuid)).append(",\n");
        member(json, "publicKey", string(publicKey)).append(",\n");
        member(json, "shortId", string(shortId)).append(",\n");
        member(json, "sni", string(sni)).append(",\n");
        member(json, "flow", string(flow)).append(",\n");
        member(json, "security", string(security)).append(",\n");
        member(json, "allowInsecure", Boolean.toString(allowInsecure)).append("\n}\n");
        return json.toString();
    }

    /** Shows the settings with the credentials (uuid, publicKey, shortId) masked. */
    @Override
    public String toString() {
        return "TunnelSettings[address=" + address + ", port=" + port
                + ", uuid=" + mask(uuid) + ", publicKey=" + mask(publicKey)
                + ", shortId=" + mask(shortId) + ", sni=" + sni + ", flow=" + flow
                + ", security=" + security + ", allowInsecure=" + allowInsecure + "]";
    }

    private static String mask(String credential) {
        return credential.isEmpty() ? "" : "***";
    }

    private static StringBuilder member(StringBuilder json, String name, String value) {
        return json.append("  ").append(string(name)).append(": ").append(value);
    }

    // A JSON string literal; characters outside ASCII stay as they are and are
    // encoded as UTF-8 when the file is written.
    private static String string(String text) {
        StringBuilder literal = new StringBuilder(text.length() + 2).append('"');
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            switch (c) {
                case '"' -> literal.append("\\\"");
                case '\\' -> literal.append("\\\\");
                case '\n' -> literal.append("\\n");
                case '\r' -> literal.append("\\r");
                case '\t' -> literal.append("\\t");
                default -> {
                    if (c < 0x20) {
                        literal.append(String.format("\\u%04x", (int) c));
                    } else {
                        literal.append(c);
                    }
                }
            }
        }
        return literal.append('"').toString();
    }
}
