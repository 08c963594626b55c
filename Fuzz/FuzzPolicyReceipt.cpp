// The policy freshness receipt file.
#include "CaptureCore/Services/AppPolicyFreshness.h"
#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // In the process's scratch folder, which is removed when the process ends.
    static const std::filesystem::path path = orvek::fuzz::scratchFolder() / "receipt.json";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    orvek::AppPolicyFreshness freshness(path, orvek::platform::Date { 1000 });
    (void)freshness.isBlocked(orvek::platform::Date { 1001 });
    return 0;
}
