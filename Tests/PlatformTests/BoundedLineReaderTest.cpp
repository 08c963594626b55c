/*
 * Feeds byte strings through a pipe into the line reader and compares the reported lines, as pairs
 * of text and a too-long flag, with a table. The helper writes everything and closes the write end
 * before it reads, so a case runs on one thread and stops at end of file.
 */
#include "Platform/Process/BoundedLineReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace orvek::platform {
namespace {

std::vector<BoundedLine> boundedLinesOf(const std::string& input, std::size_t limit)
{
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    // Nothing reads yet, so the input has to fit in the pipe's buffer or this call would block;
    // the longest case, 60000 bytes, stays below Linux's usual 65536.
    EXPECT_EQ(::write(ends[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(ends[1]);
    std::vector<BoundedLine> lines;
    BoundedLineReader::readAll(ends[0], limit, [&](BoundedLine line) { lines.push_back(std::move(line)); });
    ::close(ends[0]);
    return lines;
}

TEST(BoundedLineReaderTest, CutsStripsRepairsAndBoundsLines)
{
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::pair<std::string, bool>> lines; // text, too long
    };
    const std::vector<Case> cases {
        { "nothing", "", {} },
        { "line endings", "a\nb\r\n\nc", { { "a", false }, { "b", false }, { "", false }, { "c", false } } },
        { "a lone carriage return stays", "a\rb\n", { { "a\rb", false } } },
        { "ill-formed UTF-8 replaced", "\xff" "a\n", { { "\xEF\xBF\xBD" "a", false } } },
        { "at the limit, with CRLF", "12345678\r\n", { { "12345678", false } } },
        { "one byte over", "123456789\nok\n", { { "", true }, { "ok", false } } },
        { "far over, unterminated", std::string(60000, 'x'), { { "", true } } },
        { "repair lengthens past the limit", "\xff\xff\xff\n", { { "", true } } },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        std::vector<std::pair<std::string, bool>> lines;
        // The limit of 8 leaves out the line ending but applies after repair: three 0xFF bytes
        // become three U+FFFD of three bytes, 9 in all, which is too long.
        for (auto& line : boundedLinesOf(entry.input, 8)) {
            lines.emplace_back(line.text, line.tooLong);
        }
        EXPECT_EQ(lines, entry.lines);
    }
}

} // namespace
} // namespace orvek::platform
