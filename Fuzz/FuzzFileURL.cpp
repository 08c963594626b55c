// File URLs read from pages (the documents and navigations of the permission page) and from the
// workspace's callers: their local path, in both suffix modes.
#include "FuzzCheck.h"
#include "Platform/Files/FileURL.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvek::platform;
    auto url = orvek::fuzz::text(data, size);
    for (auto suffix : { FileURLSuffix::refuse, FileURLSuffix::ignore }) {
        auto path = localPathOfFileURL(url, suffix);
        if (!path)
            continue;
        const auto text = path->string();
        orvek::fuzz::check(path->is_absolute(), "a local path is absolute");
        orvek::fuzz::check(text.find('\0') == std::string::npos, "a local path holds no NUL");
        orvek::fuzz::check(localPathOfFileURL(fileURL(*path)) == path, "the path's own URL reads back as the path");
        if (suffix == FileURLSuffix::refuse)
            orvek::fuzz::check(localPathOfFileURL(url, FileURLSuffix::ignore) == path, "a URL without suffix reads the same");
    }
    return 0;
}
