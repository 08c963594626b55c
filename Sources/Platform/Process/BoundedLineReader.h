#pragma once

// Lines of UTF-8 text read from a descriptor with blocking reads, each held to a byte limit.
//
// A line ends at a line feed; a carriage return right before it is stripped too, and the bytes
// after the last line feed form a last line of their own. Ill-formed UTF-8 becomes U+FFFD. A line
// is never stored past `limit` + 1 raw bytes: once it passes the limit its further bytes are skipped
// up to the next line feed, and it is handed over as `tooLong` (repairing UTF-8 never shortens a
// text, so such a line would be over the limit either way). Memory stays within one read chunk plus
// the limit, however long a line grows.
//
// readAll() blocks on the calling thread until end of input or a read error (both end the same
// way) and calls `line` for every line in order. A plain function; any thread.

#include <cstddef>
#include <functional>
#include <string>

namespace orvek::platform {

struct BoundedLine {
    std::string text; // repaired UTF-8 without its line ending; empty when tooLong
    bool tooLong = false;
};

class BoundedLineReader {
public:
    BoundedLineReader() = delete;

    static void readAll(int descriptor, std::size_t limit, const std::function<void(BoundedLine)>& line);
};

} // namespace orvek::platform
