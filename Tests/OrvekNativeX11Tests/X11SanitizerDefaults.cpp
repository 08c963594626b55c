// Defaults the sanitizer runtimes ask this executable for (unused without sanitizers).

#include "TestSupport/GtkLeakSuppressions.h"

extern "C" const char* __lsan_default_suppressions()
{
    return ORVEK_GTK_LEAK_SUPPRESSIONS;
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1";
}
