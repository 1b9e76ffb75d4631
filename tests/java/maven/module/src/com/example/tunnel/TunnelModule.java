// SPDX-License-Identifier: Apache-2.0
package com.example.tunnel;

import com.quilmare.control.ControlClient;
import com.quilmare.control.LauncherGoneException;
import com.quilmare.control.TunnelSettings;
import java.io.IOException;
import java.nio.file.Path;

/** Settings made with the builder, and a status asked of a launcher that is not there. */
public final class TunnelModule {
    private TunnelModule() {
    }

    public static void main(String[] args) throws IOException {
        TunnelSettings settings = TunnelSettings.builder()
                .address("vpn.example.net")
                .port(8443)
                .uuid("00000000-0000-4000-8000-000000000001")
                .publicKey("test-public-key")
                .shortId("0123abcd")
                .sni("www.example.com")
                .build();
        System.out.println("settings: " + settings);
        try {
            new ControlClient(Path.of(args[0])).status();
            System.out.println("the launcher answered");
        } catch (LauncherGoneException e) {
            System.out.println("the launcher is gone");
        }
    }
}
