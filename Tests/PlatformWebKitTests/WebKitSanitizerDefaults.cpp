// Defaults the sanitizer runtimes ask this executable for (unused without sanitizers).
//
// GTK, GDK, WebKitGTK and the libraries under them keep per-process caches (type registrations,
// settings, font maps, fontconfig's configuration, WebKit's shared process and memory state) that
// they never free; LeakSanitizer would report them on every test that makes a web view.

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libcairo.so\n"
           "leak:libX11.so\n"
           "leak:libatk-1.0.so\n"
           "leak:libatk-bridge-2.0.so\n"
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
