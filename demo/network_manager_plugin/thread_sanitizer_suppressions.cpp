// SPDX-License-Identifier: Apache-2.0
// Built into the plugin and its auth dialog under ThreadSanitizer only. GLib,
// GIO and libnm are not instrumented, and GLib's locks are futexes that the
// sanitizer does not see, so what those libraries share between the GDBus
// thread and the main thread reads as races of theirs. Reports whose every
// frame lies in our own code still fail.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgio-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\n"
         "called_from_lib:libnm.so.0\n"
         "race:libglib-2.0.so.0\n"
         "race:libgio-2.0.so.0\n"
         "race:libgobject-2.0.so.0\n"
         "race:libnm.so.0\n";
}
