// The policy freshness receipt file.
#include "CaptureCore/Services/AppPolicyFreshness.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::filesystem::path path
        = std::filesystem::temp_directory_path() / ("orvek-fuzz-receipt-" + std::to_string(::getpid()) + ".json");
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    orvek::AppPolicyFreshness freshness(path, orvek::platform::Date { 1000 });
    (void)freshness.isBlocked(orvek::platform::Date { 1001 });
    return 0;
}
