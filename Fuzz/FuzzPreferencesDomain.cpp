// A preference domain file (a binary property list written by any process of the user).
#include "FuzzCheck.h"
#include "Platform/Preferences/Preferences.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // In the process's scratch folder, which is removed when the process ends.
    static const std::filesystem::path folder = orvek::fuzz::scratchFolder();
    static const std::string domain = "orvek-fuzz-preferences";
    auto file = orvek::platform::FilePreferences::fileOf(folder, domain);
    if (FILE* stream = std::fopen(file.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, stream);
        std::fclose(stream);
    }
    auto values = orvek::platform::FilePreferences::readDomain(folder, domain);
    if (!values.is_object()) {
        __builtin_trap();
    }
    return 0;
}
