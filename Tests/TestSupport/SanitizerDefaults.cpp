// Defaults the sanitizer runtimes ask every test executable for (unused without sanitizers).
//
// fontconfig loads its configuration once per process (through Pango, on a thread of its own) and
// never frees it; LeakSanitizer would report that on every test that lays out text.

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1";
}
