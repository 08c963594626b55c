// The Documents line of the XDG user-dirs file (a file of the user's configuration).
#include "FuzzCheck.h"
#include "Platform/Files/UserDirectories.h"

// Input that yields no folder ends the run early; a returned folder must meet each check below.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvek;
    std::string text(fuzz::text(data, size));
    // A fixed home keeps the result independent of the user running the target.
    auto documents = platform::userDirsDocuments(text, "/home/someone");
    if (!documents) {
        return 0;
    }
    fuzz::check(text.find("XDG_DOCUMENTS_DIR=\"") != std::string::npos, "a folder only from the Documents line");
    fuzz::check(documents->is_absolute(), "an absolute folder");
    // Goes by path component, so a name such as "a..b" passes.
    for (const auto& part : *documents) {
        fuzz::check(part != "..", "no parent steps");
    }
    fuzz::check(documents->string().find('\0') == std::string::npos, "no NUL");
    return 0;
}
