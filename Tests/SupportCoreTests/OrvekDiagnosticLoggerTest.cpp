/*
 * Checks the path a failure line takes through the logger. Values computed at run time are
 * replaced by a placeholder, the text is cut to 500 characters, and a line already written in the
 * same category within the last 60 s is dropped. What remains goes to the sink, if one is
 * configured, and then to the system log. Error, warning and fault share this path, while debug
 * and info produce nothing. The fixture puts a manual clock and a recorder in place of the process
 * defaults, so tests move time themselves and read back what was written.
 */
#include "SupportCore/OrvekDiagnosticLogger.h"

#include "Platform/Log/LogRecorder.h"
#include "Platform/Time/Clock.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace orvek;
using namespace std::chrono_literals;
using platform::LogLevel;
using platform::LogRecorder;

namespace {

// The defaulted comparison lets whole lists of calls be checked with one EXPECT_EQ.
struct SinkCall {
    std::string event;
    std::string category;
    int line;
    bool operator==(const SinkCall&) const = default;
};

// Installs a manual wall clock and a log recorder. The table of recent lines is shared by the
// whole process, so each test starts a day after the previous one (their entries are old by
// then) and uses categories of its own.
class OrvekDiagnosticLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The counter is static because GoogleTest builds a new fixture object for each test; a
        // plain member would give them all the same day.
        static int testNumber = 0;
        clock->setDate(platform::Date { 800000000.0 + 86400.0 * ++testNumber });
        platform::setDefaultClock(clock);
        platform::setDefaultSystemLog(recorder);
        OrvekDiagnosticLogger::configure(nullptr);
    }
    void TearDown() override
    {
        // The sink installed by installSink() captures this fixture, so it must be gone before the
        // fixture is destroyed.
        OrvekDiagnosticLogger::configure(nullptr);
        platform::setDefaultSystemLog(nullptr);
        platform::setDefaultClock(nullptr);
    }

    void installSink()
    {
        OrvekDiagnosticLogger::configure(
            [this](const std::string& event, const std::string& category, int line) {
                // The sink runs on the thread that logs, and the concurrency test logs from eight
                // of them.
                std::lock_guard lock(sinkMutex);
                sinkCalls.push_back({ event, category, line });
            });
    }

    // Returns the message texts alone; tests that care about category or level read the recorder's
    // entries.
    std::vector<std::string> written() const
    {
        std::vector<std::string> texts;
        for (const auto& entry : recorder->entries()) {
            texts.push_back(entry.message);
        }
        return texts;
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::shared_ptr<LogRecorder> recorder = std::make_shared<LogRecorder>();
    std::mutex sinkMutex;
    std::vector<SinkCall> sinkCalls;
};

} // namespace

TEST_F(OrvekDiagnosticLoggerTest, WritesFailuresAtErrorLevelUnderTheDiagnosticsSubsystem)
{
    // The subsystem given here does not reach the log: the entries below carry the fixed
    // diagnostics subsystem instead.
    OrvekDiagnosticLogger logger("some.other.subsystem", "WriteCategory");
    int evaluations = 0;
    // The value part is a callable that would raise the counter. It shows up as "[omitted]" and
    // the counter stays 0, so it was never called.
    logger.error(
        { "[CoreAudio] Failed to query device UID (deviceID: ", [&] { return ++evaluations; }, ")" });
    logger.warning("a warning");
    logger.fault("a fault");

    std::vector<LogRecorder::Entry> expected {
        { "ai.orvek.diagnostics", "WriteCategory", LogLevel::error,
            "[CoreAudio] Failed to query device UID (deviceID: [omitted])" },
        { "ai.orvek.diagnostics", "WriteCategory", LogLevel::error, "a warning" },
        { "ai.orvek.diagnostics", "WriteCategory", LogLevel::error, "a fault" },
    };
    EXPECT_EQ(recorder->entries(), expected);
    EXPECT_EQ(evaluations, 0);
}

TEST_F(OrvekDiagnosticLoggerTest, DebugAndInfoWriteNothingAndEvaluateNothing)
{
    installSink();
    OrvekDiagnosticLogger logger("", "QuietCategory");
    int evaluations = 0;
    logger.debug("debug line");
    logger.debug({ "debug ", [&] { return ++evaluations; } });
    logger.info("info line");
    logger.info({ "info ", [&] { return ++evaluations; } });
    EXPECT_TRUE(recorder->entries().empty());
    EXPECT_TRUE(sinkCalls.empty());
    EXPECT_EQ(evaluations, 0);
}

TEST_F(OrvekDiagnosticLoggerTest, DropsTheSameLineForAMinuteFromTheLastWrittenOne)
{
    OrvekDiagnosticLogger logger("", "DuplicateCategory");
    OrvekDiagnosticLogger other("", "DuplicateOther");

    logger.error("disk failed");
    clock->advance(30s);
    logger.error("disk failed"); // dropped
    logger.warning("disk failed"); // the same path: dropped too
    other.error("disk failed"); // another category: written
    clock->advance(29s);
    logger.fault("disk failed"); // 59 s after the written line: dropped
    clock->advance(2s);
    logger.error("disk failed"); // 61 s: written again, the drops did not extend the minute

    EXPECT_EQ(written(), (std::vector<std::string> { "disk failed", "disk failed", "disk failed" }));
    ASSERT_EQ(recorder->entries().size(), 3u);
    // The three texts are alike, so only the category shows that the middle line came from the
    // other logger and not from the repeat at 30 s.
    EXPECT_EQ(recorder->entries()[1].category, "DuplicateOther");
}

TEST_F(OrvekDiagnosticLoggerTest, CutsAt500CharactersKeepingAnEmojiWhole)
{
    OrvekDiagnosticLogger logger("", "CutCategory");
    // Four emoji joined by three zero-width joiners: seven code points and 25 bytes that count as
    // one character.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";

    OrvekLogMessage::StringInterpolation long600(0, 0);
    OrvekLogMessage::StringInterpolation long600Variant(0, 0);
    // Sixty rounds of ten digits make 600 characters. The variant differs from round 50 on, which
    // is from the 501st character.
    for (int i = 0; i < 60; ++i) {
        long600.appendLiteral("0123456789");
        if (i < 50) {
            long600Variant.appendLiteral("0123456789");
        } else {
            long600Variant.appendLiteral("abcdefghij");
        }
    }
    // Both long lines end up as the same 500 characters. The second is dropped, which shows that
    // the comparison uses the cut text.
    logger.error(OrvekLogMessage(long600));
    // Differs only after the 500th character: a duplicate of the cut line.
    logger.error(OrvekLogMessage(long600Variant));

    // 499 characters, then a seven-code-point emoji as the 500th, then more.
    OrvekLogMessage::StringInterpolation emoji(0, 0);
    for (int i = 0; i < 499; ++i) {
        emoji.appendLiteral("x");
    }
    // The sequence is spelled out again because appendLiteral() accepts only literals, not the
    // string in family.
    emoji.appendLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    emoji.appendLiteral("tail");
    logger.error(OrvekLogMessage(emoji));

    auto lines = written();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(long600.text(), 0, 500));
    // The kept line is 499 + 25 = 524 bytes long, so the limit counts whole characters, not bytes
    // or code points.
    EXPECT_EQ(lines[1], std::string(499, 'x') + family);
}

TEST_F(OrvekDiagnosticLoggerTest, TableOf512RecentLinesDropsNewLinesUntilEntriesAge)
{
    installSink();
    OrvekDiagnosticLogger logger("", "TableCategory");
    // 512 different lines within one minute. Messages hold literals only, so each line spells
    // its number in binary, one literal digit at a time.
    for (int i = 0; i < 512; ++i) {
        OrvekLogMessage::StringInterpolation text(0, 0);
        text.appendLiteral("line ");
        for (int bit = 9; bit >= 0; --bit) {
            if ((i >> bit) & 1) {
                text.appendLiteral("1");
            } else {
                text.appendLiteral("0");
            }
        }
        logger.error(OrvekLogMessage(text));
        // All 512 lines take 25.6 s, so the first is still well under a minute old when the table
        // is full.
        clock->advance(50ms);
    }
    EXPECT_EQ(recorder->entries().size(), 512u);

    logger.error("one more"); // the table is full of young entries
    EXPECT_EQ(recorder->entries().size(), 512u);
    // A line refused by the full table does not reach the sink either.
    EXPECT_EQ(sinkCalls.size(), 512u);

    // The first lines reach 60 s of age; the next new line prunes them and is written.
    clock->advance(60s - 512 * 50ms + 100ms);
    // The clock now stands 60.1 s after the first line, so the oldest entries have expired and
    // there is room. The refused attempt 34.5 s ago left no entry of its own; otherwise this line
    // would be dropped as its duplicate.
    logger.error("one more");
    EXPECT_EQ(recorder->entries().size(), 513u);
    EXPECT_EQ(recorder->entries().back().message, "one more");
}

TEST_F(OrvekDiagnosticLoggerTest, WallClockSetBackKeepsALineDroppedUntilAMinuteAfterItsTime)
{
    OrvekDiagnosticLogger logger("", "ClockCategory");
    auto written = clock->date();
    logger.error("clock line");
    // An hour back, the entry lies in the future and its age is negative. That counts as recent,
    // so the line is dropped.
    clock->setDate(written.addingTimeInterval(-3600));
    logger.error("clock line");
    // Still dropped at 59.9 s, so the attempt an hour back did not move the entry's time to its
    // own.
    clock->setDate(written.addingTimeInterval(59.9));
    logger.error("clock line");
    EXPECT_EQ(recorder->entries().size(), 1u);
    // The limit is exact: at an age of 60 s the line is written again.
    clock->setDate(written.addingTimeInterval(60));
    logger.error("clock line");
    EXPECT_EQ(recorder->entries().size(), 2u);
}

TEST_F(OrvekDiagnosticLoggerTest, SinkReceivesEventCategoryAndLineOnly)
{
    installSink();
    struct Case {
        const char* category;
        const char* event;
    };
    // The category alone picks the event name, by exact match. An unlisted category gets
    // "native_recording_failed", and so do "coreaudio" with its other case and "CoreAudio " with
    // its trailing space.
    const std::vector<Case> cases {
        { "WhisperASR", "native_asr_failed" },
        { "ParakeetASR", "native_asr_failed" },
        { "DictationASRCache", "native_asr_failed" },
        { "DictationVADCache", "native_asr_failed" },
        { "VADService", "native_asr_failed" },
        { "AudioCapture", "native_audio_failed" },
        { "CoreAudio", "native_audio_failed" },
        { "AudioRouteMonitor", "native_audio_failed" },
        { "AIController", "native_ai_failed" },
        { "Accessibility", "native_accessibility_failed" },
        { "AppModel", "native_recording_failed" },
        { "ParakeetModelCache", "native_recording_failed" },
        { "coreaudio", "native_recording_failed" },
        { "CoreAudio ", "native_recording_failed" },
    };
    std::vector<SinkCall> expected;
    for (const auto& c : cases) {
        // The text is the same each time, but every case has its own category, so none is dropped
        // as a duplicate.
        OrvekDiagnosticLogger(c.category, c.category).error("sink line", 7);
        expected.push_back({ c.event, c.category, 7 });
    }
    EXPECT_EQ(sinkCalls, expected);

    // The line defaults to the caller's.
    OrvekDiagnosticLogger logger("", "SinkLineCategory");
    // The expected number is that of the very next line, so the warning call has to stay directly
    // below this one.
    int line = __LINE__ + 1;
    logger.warning({ "v=", [] { return 1; } });
    EXPECT_EQ(sinkCalls.back(), (SinkCall { "native_recording_failed", "SinkLineCategory", line }));

    // Removed, the sink hears nothing; lines still reach the system log.
    OrvekDiagnosticLogger::configure(nullptr);
    auto calls = sinkCalls.size();
    logger.error("after removal");
    EXPECT_EQ(sinkCalls.size(), calls);
    EXPECT_EQ(recorder->entries().back().message, "after removal");
}

TEST_F(OrvekDiagnosticLoggerTest, SinkIsCalledEvenWhenTheSystemLogRefusesErrors)
{
    installSink();
    // The logger writes at error level, so a minimum of fault makes the recorder refuse the line.
    recorder->setMinimumLevel(LogLevel::fault);
    OrvekDiagnosticLogger("", "RefusedCategory").error("refused", 3);
    EXPECT_TRUE(recorder->entries().empty());
    EXPECT_EQ(sinkCalls, (std::vector<SinkCall> { { "native_recording_failed", "RefusedCategory", 3 } }));
}

TEST_F(OrvekDiagnosticLoggerTest, SinkMayLogThroughTheLogger)
{
    OrvekDiagnosticLogger inner("", "SinkInnerCategory");
    std::atomic<int> calls = 0;
    OrvekDiagnosticLogger::configure([&](const std::string&, const std::string& category, int) {
        ++calls;
        // Without this check the sink would answer its own report with another one.
        if (category != "SinkInnerCategory") {
            inner.error("reported from the sink");
        }
    });
    OrvekDiagnosticLogger("", "SinkOuterCategory").error("outer");
    // One call for the outer line and one for the line logged inside the sink. The nested call
    // returns, so the logger cannot be holding a plain mutex while the sink runs.
    EXPECT_EQ(calls, 2);
    // The inner line comes first because the sink is called before the outer line is written to
    // the system log.
    EXPECT_EQ(written(), (std::vector<std::string> { "reported from the sink", "outer" }));
}

TEST_F(OrvekDiagnosticLoggerTest, ConcurrentCallersWriteEachLineOnce)
{
    installSink();
    OrvekDiagnosticLogger logger("", "ConcurrentCategory");
    std::vector<std::thread> threads;
    // Eight threads make 3200 calls with only two different texts. The clock stands still, so one
    // line of each may pass, which requires looking up a line and recording it to be a single
    // step.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&logger] {
            for (int i = 0; i < 200; ++i) {
                logger.error("shared line");
                logger.warning({ "other ", [] { return 0; } });
            }
        });
    }
    // Joining first lets the checks read sinkCalls without taking the mutex.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(written().size(), 2u);
    EXPECT_EQ(sinkCalls.size(), 2u);
}
