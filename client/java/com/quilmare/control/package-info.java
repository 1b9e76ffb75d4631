// SPDX-License-Identifier: Apache-2.0
/**
 * The JVM application's side of QuilmareLauncher: writes the tunnel
 * settings where the launcher reads them, starts and stops the tunnel, and
 * tells its state as it changes.
 *
 * <p>The launcher runs the application as its child, with its control
 * socket in {@code QUILMARE_SOCKET}; {@link com.quilmare.control.QuilmareControl}
 * reaches it from there. A window that shows the tunnel and starts it, with
 * every call to the launcher off the event thread:
 *
 * <pre>{@code
 * TunnelSettings settings = TunnelSettings.builder()
 *         .address("vpn.example.net")
 *         .uuid(uuid)
 *         .publicKey(publicKey)
 *         .shortId(shortId)
 *         .sni("www.example.com")
 *         .build();
 * QuilmareControl.writeSettings(settings);   // first the settings, then the start
 *
 * StatusWatch watch = QuilmareControl.watch(
 *         status -> label.setText(status.state().word()),   // on Swing's event thread
 *         SwingUtilities::invokeLater);
 *
 * QuilmareControl.startAndWaitAsync(Duration.ofSeconds(30))
 *         .whenComplete((outcome, error) -> SwingUtilities.invokeLater(() -> {
 *             if (error != null) {
 *                 label.setText("no answer from the launcher yet: " + error.getMessage());
 *             } else if (!outcome.connected()) {
 *                 label.setText("the start failed: " + outcome.failure().orElseThrow());
 *             }
 *         }));
 * // ... and when the window closes: watch.close();
 * }</pre>
 *
 * <p>Every class is thread-safe. The blocking calls of {@link
 * com.quilmare.control.ControlClient} are bounded by its time-outs; a
 * command that was sent is the launcher's to carry out even when its wait
 * ran out. A launcher that is not there is told by a {@link
 * com.quilmare.control.LauncherGoneException}, a start's failure by its line
 * and its {@link com.quilmare.control.QuilmareControl.FailureKind}.
 */
package com.quilmare.control;
