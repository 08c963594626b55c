/*
 * Splits a descriptor's bytes into lines, gathering each in `pending` across chunk borders and
 * passing it to the callback through `finish`, which resets the state for the next line.
 */
#include "Platform/Process/BoundedLineReader.h"

#include "Platform/Text/Text.h"

#include <cerrno>
#include <unistd.h>

namespace orvek::platform {

void BoundedLineReader::readAll(int descriptor, std::size_t limit, const std::function<void(BoundedLine)>& line)
{
    std::string pending;
    bool overflowed = false;
    bool started = false; // bytes of a last line without a line feed are waiting
    auto finish = [&] {
        if (overflowed) {
            line(BoundedLine { {}, true });
        } else {
            if (!pending.empty() && pending.back() == '\r')
                pending.pop_back();
            auto text = repairingUTF8(pending);
            // Measured after the repair, which can lengthen a text: one bad byte becomes the three
            // bytes of U+FFFD.
            bool tooLong = text.size() > limit;
            line(BoundedLine { tooLong ? std::string() : std::move(text), tooLong });
        }
        pending.clear();
        overflowed = false;
        started = false;
    };
    char chunk[16 * 1024];
    for (;;) {
        auto count = ::read(descriptor, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        for (ssize_t index = 0; index < count; ++index) {
            char byte = chunk[index];
            if (byte == '\n') {
                finish();
                continue;
            }
            started = true;
            if (overflowed)
                continue;
            pending.push_back(byte);
            // One byte past the limit, plus a possible carriage return before the line feed.
            if (pending.size() > limit + 1) {
                // With a limit of 4, "abcd\r" is still kept, while a sixth byte drops the line.
                overflowed = true;
                pending.clear();
                // clear() alone would normally keep the capacity.
                pending.shrink_to_fit();
            }
        }
    }
    // "a\nb" yields two lines, but "a\n" only one.
    if (started)
        finish();
}

} // namespace orvek::platform
