// OrvekNative: the application's one executable. Its mode comes from the launch arguments
// (Shell/LaunchMode.h); the start-up steps are in Shell/ProgramEntry.h.

#include "OrvekNative/Shell/ProgramEntry.h"
#include "OrvekNative/Window/Live/WindowApplication.h"
#include "Platform/Core/MemoryArenas.h"
#include "Platform/TextRecognition/TextRecognizer.h"
#include "Platform/UIGtk/GtkFolderChooser.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread shares the few arenas.
    orvek::platform::limitMemoryArenas();
    // Text recognition runs in this process: restarts once with its thread limit when missing.
    orvek::platform::ensureRecognitionThreadLimit(argv);
    std::vector<std::string> arguments(argv, argv + argc);
    return orvek::runProgram(arguments,
        orvek::ProgramSteps::live(orvek::runWindowApplication, orvek::platform::gtk::folderChooserForDisplay));
}

// Asked for by LeakSanitizer in sanitizer builds (unused otherwise). The fonts registered at
// start-up live in fontconfig's process-wide configuration, which fontconfig never frees; GTK,
// WebKitGTK and the libraries under them (the window application's presenters) keep process-wide
// caches of their own. None of that is a leak of ours, and without this every sanitized run would
// end with a report and status 1.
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
           "leak:libdbus-1.so\n";
}
