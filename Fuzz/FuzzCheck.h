#pragma once

// What the fuzz targets share: the entry point's declaration, an invariant check that stops the
// run, and a private scratch folder for readers that take a file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace orvek::fuzz {

// Stops the run with a message when an invariant of the reader does not hold.
inline void check(bool condition, const char* invariant)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", invariant);
        std::abort();
    }
}

inline std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size)
{
    return { data, size };
}

inline std::string_view text(const std::uint8_t* data, std::size_t size)
{
    return { reinterpret_cast<const char*>(data), size };
}

// A folder of this process under the system's temporary folder, made on first use and reused for
// every input (the targets overwrite what they put there). It is removed with its contents when
// the process exits normally, whichever driver runs the target (libFuzzer ends with exit(), the
// replay program returns from main); a run stopped by a finding keeps it for examination.
inline const std::filesystem::path& scratchFolder()
{
    struct Folder {
        std::filesystem::path path;
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("orvek-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return Folder { path };
    }();
    return folder.path;
}

} // namespace orvek::fuzz
