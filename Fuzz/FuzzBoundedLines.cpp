// The bounded line reader of a helper's standard input: lines never hold a line feed, and a
// line that is handed over is well-formed UTF-8 within the limit.
#include "Platform/Process/BoundedLineReader.h"
#include "Platform/Text/Text.h"

#include <cstddef>
#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A pipe holds 64 KiB without a reader; longer inputs add nothing here.
    if (size > 60000)
        return 0;
    int ends[2];
    if (::pipe(ends) != 0)
        return 0;
    if (size > 0 && ::write(ends[1], data, size) != static_cast<ssize_t>(size))
        __builtin_trap();
    ::close(ends[1]);
    constexpr std::size_t limit = 16;
    orvek::platform::BoundedLineReader::readAll(ends[0], limit, [](orvek::platform::BoundedLine line) {
        if (line.text.size() > limit || line.text.find('\n') != std::string::npos
            || (line.tooLong && !line.text.empty()) || orvek::platform::repairingUTF8(line.text) != line.text)
            __builtin_trap();
    });
    ::close(ends[0]);
    return 0;
}
