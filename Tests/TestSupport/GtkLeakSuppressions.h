#pragma once

// LeakSanitizer suppressions for the test programs that open GTK windows: GTK, GDK and the
// libraries under them keep per-process caches (type registrations, settings, font maps,
// fontconfig's configuration) that they never free, and would be reported on every test that
// opens a window. A string literal, so a program can append its own lines.

#define ORVEK_GTK_LEAK_SUPPRESSIONS                                                                    \
    "leak:libfontconfig.so\n"                                                                          \
    "leak:libgtk-3.so\n"                                                                               \
    "leak:libgdk-3.so\n"                                                                               \
    "leak:libglib-2.0.so\n"                                                                            \
    "leak:libgobject-2.0.so\n"                                                                         \
    "leak:libgio-2.0.so\n"                                                                             \
    "leak:libpango-1.0.so\n"                                                                           \
    "leak:libpangoft2-1.0.so\n"                                                                        \
    "leak:libcairo.so\n"                                                                               \
    "leak:libX11.so\n"                                                                                 \
    "leak:libatk-1.0.so\n"                                                                             \
    "leak:libatk-bridge-2.0.so\n"
