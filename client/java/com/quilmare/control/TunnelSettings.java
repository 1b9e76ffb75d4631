// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import java.util.Objects;

/**
 * The nine tunnel settings that the launcher reads from the settings file and
 * hands to the packet-tunnel provider. The launcher passes them on unchanged;
 * only {@code address} is used by the launcher itself, as the server address.
 *
 * <p>Made with {@link #builder()}, whose setters name each setting, so that
 * the credentials cannot change places by mistake:
 * <pre>{@code
 * TunnelSettings settings = TunnelSettings.builder()
 *         .address("vpn.example.net")
 *         .port(443)
 *         .uuid(uuid)
 *         .publicKey(publicKey)
 *         .shortId(shortId)
 *         .sni("www.example.com")
 *         .build();
 * }</pre>
 *
 * <p>Every text must be non-null and valid UTF-16 (no unpaired surrogate),
 * and the port must lie in 1 to 65535; otherwise the settings are not made.
 *
 * @param address the server address, used by the launcher and passed on
 * @param port the server port, 1 to 65535
 * @param uuid the user's identifier, a credential
 * @param publicKey the server's public key, a credential
 * @param shortId the short identifier, a credential
 * @param sni the server name that the tunnel presents
 * @param flow the flow control the tunnel uses, or empty
 * @param security the transport security, {@code "reality"} by default
 * @param allowInsecure whether the tunnel may accept an insecure server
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

    /** The lowest port a setting may hold. */
    public static final int MIN_PORT = 1;

    /** The highest port a setting may hold. */
    public static final int MAX_PORT = 65535;

    /**
     * The settings, checked; {@link #builder()} names each of them.
     *
     * @param address the server address
     * @param port the server port, 1 to 65535
     * @param uuid the user's identifier
     * @param publicKey the server's public key
     * @param shortId the short identifier
     * @param sni the server name that the tunnel presents
     * @param flow the flow control, or empty
     * @param security the transport security
     * @param allowInsecure whether the tunnel may accept an insecure server
     * @throws NullPointerException when a text is null; the message names it
     * @throws IllegalArgumentException when the port is outside 1 to 65535,
     *     or a text holds an unpaired surrogate; the message names the member
     */
    public TunnelSettings {
        text(address, "address");
        text(uuid, "uuid");
        text(publicKey, "publicKey");
        text(shortId, "shortId");
        text(sni, "sni");
        text(flow, "flow");
        text(security, "security");
        if (port < MIN_PORT || port > MAX_PORT) {
            throw new IllegalArgumentException("port must lie in " + MIN_PORT + " to " + MAX_PORT + ": " + port);
        }
    }

    /**
     * A builder that starts from the settings file's defaults: every text
     * empty but {@code security}, which is {@code "reality"}; the port 443;
     * {@code allowInsecure} false.
     *
     * @return a new builder
     */
    public static Builder builder() {
        return new Builder();
    }

    /**
     * A builder that starts from these settings, to change some of them.
     *
     * @return a new builder holding these settings
     */
    public Builder toBuilder() {
        return new Builder().address(address).port(port).uuid(uuid).publicKey(publicKey).shortId(shortId)
                .sni(sni).flow(flow).security(security).allowInsecure(allowInsecure);
    }

    /**
     * Sets the tunnel settings one by one, by name. Not thread-safe; {@link
     * #build()} checks them all and may be called more than once.
     */
    public static final class Builder {
        private String address = "";
        private long port = 443;
        private String uuid = "";
        private String publicKey = "";
        private String shortId = "";
        private String sni = "";
        private String flow = "";
        private String security = "reality";
        private boolean allowInsecure;

        private Builder() {
        }

        /**
         * Sets the server address.
         *
         * @param address the server address
         * @return this builder
         * @throws NullPointerException when {@code address} is null
         */
        public Builder address(String address) {
            this.address = Objects.requireNonNull(address, "address");
            return this;
        }

        /**
         * Sets the server port, checked by {@link #build()}.
         *
         * @param port the server port, 1 to 65535
         * @return this builder
         */
        public Builder port(long port) {
            this.port = port;
            return this;
        }

        /**
         * Sets the user's identifier.
         *
         * @param uuid the user's identifier, a credential
         * @return this builder
         * @throws NullPointerException when {@code uuid} is null
         */
        public Builder uuid(String uuid) {
            this.uuid = Objects.requireNonNull(uuid, "uuid");
            return this;
        }

        /**
         * Sets the server's public key.
         *
         * @param publicKey the server's public key, a credential
         * @return this builder
         * @throws NullPointerException when {@code publicKey} is null
         */
        public Builder publicKey(String publicKey) {
            this.publicKey = Objects.requireNonNull(publicKey, "publicKey");
            return this;
        }

        /**
         * Sets the short identifier.
         *
         * @param shortId the short identifier, a credential
         * @return this builder
         * @throws NullPointerException when {@code shortId} is null
         */
        public Builder shortId(String shortId) {
            this.shortId = Objects.requireNonNull(shortId, "shortId");
            return this;
        }

        /**
         * Sets the server name that the tunnel presents.
         *
         * @param sni the server name
         * @return this builder
         * @throws NullPointerException when {@code sni} is null
         */
        public Builder sni(String sni) {
            this.sni = Objects.requireNonNull(sni, "sni");
            return this;
        }

        /**
         * Sets the flow control.
         *
         * @param flow the flow control, or empty
         * @return this builder
         * @throws NullPointerException when {@code flow} is null
         */
        public Builder flow(String flow) {
            this.flow = Objects.requireNonNull(flow, "flow");
            return this;
        }

        /**
         * Sets the transport security.
         *
         * @param security the transport security
         * @return this builder
         * @throws NullPointerException when {@code security} is null
         */
        public Builder security(String security) {
            this.security = Objects.requireNonNull(security, "security");
            return this;
        }

        /**
         * Sets whether the tunnel may accept an insecure server.
         *
         * @param allowInsecure whether it may
         * @return this builder
         */
        public Builder allowInsecure(boolean allowInsecure) {
            this.allowInsecure = allowInsecure;
            return this;
        }

        /**
         * The settings as set.
         *
         * @return the settings
         * @throws IllegalArgumentException when the port is outside 1 to
         *     65535, or a text holds an unpaired surrogate; the message names
         *     the member
         */
        public TunnelSettings build() {
            return new TunnelSettings(address, port, uuid, publicKey, shortId, sni, flow, security, allowInsecure);
        }
    }

    /**
     * The settings as the file holds them: one JSON object with the nine
     * members, texts as strings, the port as an integer, allowInsecure as
     * true or false.
     *
     * @return the file's text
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

    /**
     * Shows the settings with the credentials (uuid, publicKey, shortId)
     * masked, so that logging the settings does not log them.
     *
     * @return the settings without their credentials
     */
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

    // Refuses what the strict UTF-8 encoding of the file would refuse, naming
    // the member but never quoting it: it may be a credential.
    private static void text(String text, String member) {
        Objects.requireNonNull(text, member);
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (Character.isHighSurrogate(c) && i + 1 < text.length() && Character.isLowSurrogate(text.charAt(i + 1))) {
                i++;
            } else if (Character.isSurrogate(c)) {
                throw new IllegalArgumentException(member + " holds an unpaired surrogate at index " + i);
            }
        }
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
