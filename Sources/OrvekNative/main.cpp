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
