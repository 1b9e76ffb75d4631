// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <NetworkManager.h>

G_BEGIN_DECLS

// What the GTK editor libraries give the editor plugin: the editor of
// `connection`, or NULL with why.
typedef NMVpnEditor *(*QuilmareEditorFactory)(NMConnection *connection, GError **error);
#define QUILMARE_EDITOR_FACTORY_SYMBOL "quilmare_editor_new"
G_MODULE_EXPORT NMVpnEditor *quilmare_editor_new(NMConnection *connection, GError **error);

G_END_DECLS
