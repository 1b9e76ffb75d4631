// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import java.io.IOException;

/**
 * The launcher is not there to talk to: its control socket is missing or
 * refuses connections, the launcher dropped the connection (reset), or it
 * ended a watch that a wait was following. It
 * has exited, or is exiting; when the application is the launcher's child,
 * the application is about to be told to end too.
 */
public class LauncherGoneException extends IOException {

    private static final long serialVersionUID = 1L;

    /**
     * An exception with its message and the error that told it.
     *
     * @param message what was being done and why it failed
     * @param cause the error that told it, or null
     */
    public LauncherGoneException(String message, Throwable cause) {
        super(message, cause);
    }
}
