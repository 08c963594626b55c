// OrvekNative: the application's one executable. Its mode comes from the launch arguments
// (Shell/LaunchMode.h); the start-up steps are in Shell/ProgramEntry.h.

#include "OrvekNative/Shell/ProgramEntry.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv, argv + argc);
    return orvek::runProgram(arguments, orvek::ProgramSteps::live());
}

// Asked for by LeakSanitizer in sanitizer builds (unused otherwise). The fonts registered at
// start-up live in fontconfig's process-wide configuration, which fontconfig never frees; that
// is not a leak of ours, and without this every sanitized run would end with a report and status 1.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
