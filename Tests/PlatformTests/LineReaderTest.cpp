#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Process/LineReader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvek::platform {
namespace {

TEST(LineBufferTest, CutsAtLineFeedsOnlyAndRefusesMoreThanItsLimit)
{
    LineBuffer buffer(10);
    ASSERT_TRUE(buffer.append(std::string_view("a\r\nbc\n\nde")));
    EXPECT_EQ(buffer.nextLine(), "a\r");
    EXPECT_EQ(buffer.nextLine(), "bc");
    EXPECT_EQ(buffer.nextLine(), "");
    EXPECT_EQ(buffer.nextLine(), std::nullopt);
    EXPECT_EQ(buffer.size(), 2u);
    // Exactly the limit is allowed; one byte more is refused before any line is cut.
    ASSERT_TRUE(buffer.append(std::string_view("f\ngh\nijk")));
    EXPECT_EQ(buffer.size(), 10u);
    EXPECT_FALSE(buffer.append(std::string_view("l")));
    EXPECT_EQ(buffer.size(), 10u);
    EXPECT_EQ(buffer.nextLine(), "def");
    EXPECT_EQ(buffer.nextLine(), "gh");
    EXPECT_TRUE(buffer.append(std::string_view("l\n")));
    EXPECT_EQ(buffer.nextLine(), "ijkl");
    EXPECT_EQ(buffer.size(), 0u);
}

// A pipe as a parent process gives it: the lines reach the executor in order, then one end.
class LineReaderTest : public ::testing::Test {
protected:
    LineReaderTest()
    {
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
    }
    ~LineReaderTest() override
    {
        for (int descriptor : pipe) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
    }

    std::unique_ptr<LineReader> start(std::size_t limit)
    {
        return LineReader::start(pipe[0], limit, scheduler.executor(),
            LineReader::Handlers {
                .line = [this](std::string line) { lines.push_back(std::move(line)); },
                .end = [this](LineReader::End end) { ends.push_back(end); },
            });
    }

    void write(std::string_view bytes) { ASSERT_EQ(::write(pipe[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    void closeWriter()
    {
        ::close(pipe[1]);
        pipe[1] = -1;
    }

    // Runs the scheduler until the reader's end arrived (the reader thread posts it).
    void runUntilEnded()
    {
        while (ends.empty()) {
            scheduler.runUntilIdle();
        }
    }

    TestScheduler scheduler;
    int pipe[2] = { -1, -1 };
    std::vector<std::string> lines;
    std::vector<LineReader::End> ends;
};

TEST_F(LineReaderTest, LinesArriveInOrderAndAnUnterminatedRestIsDropped)
{
    auto reader = start(1024);
    write("one\ntw");
    write("o\nthree");
    closeWriter();
    runUntilEnded();
    EXPECT_EQ(lines, (std::vector<std::string> { "one", "two" }));
    EXPECT_EQ(ends, std::vector<LineReader::End> { LineReader::End::endOfInput });
}

TEST_F(LineReaderTest, MoreThanTheLimitWithoutALineFeedEndsTheReader)
{
    auto reader = start(8);
    write("ab\n12345678");
    runUntilEnded();
    // The chunk that overflowed was refused whole, its complete line included.
    EXPECT_TRUE(lines.empty() || lines == std::vector<std::string> { "ab" });
    EXPECT_EQ(ends, std::vector<LineReader::End> { LineReader::End::overflow });
}

TEST_F(LineReaderTest, DestroyingTheReaderWakesItsBlockedThread)
{
    auto reader = start(1024);
    reader.reset(); // returns only once the thread ended, though no byte ever came
    scheduler.runUntilIdle();
    EXPECT_TRUE(ends.empty());
}

} // namespace
} // namespace orvek::platform
