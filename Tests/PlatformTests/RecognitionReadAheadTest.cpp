/*
 * Checks how a read-ahead thread and a calling thread divide image reads through one shared memo.
 * Gated engines hold a read until the test opens them, and their names in the results tell which
 * side did the reading. Each test first waits for the read to start, then for the caller to wait
 * in the memo, and only then opens the gate; another order would let the read end before the two
 * threads meet.
 */
#include "Platform/TextRecognition/RecognitionReadAhead.h"

#include "RecognitionEngines.h"

#include <gtest/gtest.h>

#include <thread>

using namespace orvek::platform;
using orvek::platform::recognitionfakes::BorrowedEngine;
using orvek::platform::recognitionfakes::firstSymbol;
using orvek::platform::recognitionfakes::GatedEngine;
using orvek::platform::recognitionfakes::redImage;
using orvek::platform::recognitionfakes::waitForWaiters;

namespace {

images::SharedImage sharedRed(std::uint8_t red)
{
    return images::share(redImage(red));
}

} // namespace

TEST(RecognitionReadAheadTest, TheCallerTakesWhatTheOtherThreadReadsAndReadsTheRestItself)
{
    auto memo = std::make_shared<RecognitionMemo>();
    GatedEngine aheadEngine("ahead");
    GatedEngine callerEngine("caller");
    callerEngine.open();
    MemoizingTextRecognizer caller(callerEngine, memo);
    (void)caller.recognize(redImage(9)); // known before
    {
        // The read-ahead owns only the borrowing wrapper. aheadEngine is declared outside this
        // block and so outlives it.
        RecognitionReadAhead ahead(std::make_unique<MemoizingTextRecognizer>(std::make_unique<BorrowedEngine>(aheadEngine), memo));
        ahead.expect({ sharedRed(9), sharedRed(7), sharedRed(8) });
        aheadEngine.waitForRead(7); // 9 is skipped: the memo has it
        std::string got;
        // Needs its own thread: the call blocks until the gate opens, and this thread is the one
        // that opens it.
        std::thread asking([&] { got = firstSymbol(caller.recognize(redImage(7))); });
        waitForWaiters(*memo, 1);
        aheadEngine.open();
        asking.join();
        EXPECT_EQ(got, "ahead7") << "the running read is waited for";
    }
    // Whether 8 was read ahead before the read-ahead ended or not, the caller gets the lines of
    // those pixels; 9 was never read again.
    const auto eight = firstSymbol(caller.recognize(redImage(8)));
    EXPECT_TRUE(eight == "ahead8" || eight == "caller8") << eight;
    std::vector<std::uint8_t> callerReads { 9 };
    if (eight == "caller8") {
        callerReads.push_back(8);
    }
    EXPECT_EQ(callerEngine.seen(), callerReads);
}

TEST(RecognitionReadAheadTest, ReplacedImagesAreNotReadAndAFailedReadIsTheCallersAgain)
{
    auto memo = std::make_shared<RecognitionMemo>();
    GatedEngine aheadEngine("ahead", true);
    GatedEngine callerEngine("caller");
    callerEngine.open();
    MemoizingTextRecognizer caller(callerEngine, memo);
    std::string got;
    {
        RecognitionReadAhead ahead(std::make_unique<MemoizingTextRecognizer>(std::make_unique<BorrowedEngine>(aheadEngine), memo));
        ahead.expect({ sharedRed(1), sharedRed(2) });
        aheadEngine.waitForRead(1);
        ahead.expect({ sharedRed(3) });
        ahead.expect({ sharedRed(4) }); // the caller's plans changed twice while 1 is read
        std::thread asking([&] { got = firstSymbol(caller.recognize(redImage(1))); });
        waitForWaiters(*memo, 1);
        aheadEngine.open(); // the read of 1 fails
        asking.join();
        // Failed reads are not counted, and this engine fails each one, so the figure is 0 even if
        // the read of 4 has begun.
        EXPECT_EQ(ahead.reads(), 0);
    }
    EXPECT_EQ(got, "caller1") << "read by the caller after the other thread's read failed";
    // Whether 4 was started depends on how soon the read-ahead ended, so both outcomes are
    // accepted.
    const auto seen = aheadEngine.seen();
    EXPECT_TRUE(seen == std::vector<std::uint8_t> { 1 } || seen == (std::vector<std::uint8_t> { 1, 4 }))
        << "2 and 3 were replaced before their turn";
}
