// Defaults the sanitizer runtimes ask this executable for (unused without sanitizers).
//
// Besides GTK's caches, WebKitGTK and the libraries under it keep process-wide state (the shared
// web process connection, memory pressure handling, JavaScriptCore's heap) that they never free.

#include "TestSupport/GtkLeakSuppressions.h"

extern "C" const char* __lsan_default_suppressions()
{
    return ORVEK_GTK_LEAK_SUPPRESSIONS
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libsoup-3.0.so\n"
           "leak:libdbus-1.so\n"
           "leak:libEGL_mesa.so\n"
           "leak:libgallium\n";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1";
}
