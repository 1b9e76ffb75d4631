// SPDX-License-Identifier: Apache-2.0
/** An application that is a named module, on the client's module. */
module com.example.tunnel {
    requires com.quilmare.control;
}
