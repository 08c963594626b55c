#include "Platform/TextRecognition/TextRecognizer.h"

#include <gtest/gtest.h>

#include "RecognitionEngines.h"

#include <stdexcept>
#include <thread>

using namespace orvek::platform;
using orvek::platform::recognitionfakes::firstSymbol;

namespace {

// An engine that reads one line whose only symbol is the first pixel's red byte (after "line " when
// read as one line), and counts reads.
class CountingEngine final : public TextRecognizer {
public:
    std::vector<RecognizedLine> recognize(const images::Image& image) override { return read(image, ""); }
    std::vector<RecognizedLine> recognizeLine(const images::Image& image) override { return read(image, "line "); }

    std::vector<RecognizedLine> read(const images::Image& image, const std::string& prefix)
    {
        ++reads;
        if (failing) {
            throw TextRecognitionError(TextRecognitionError::Kind::recognitionFailed, "scripted");
        }
        return { RecognizedLine { {}, { RecognizedSymbol { prefix + std::to_string(image.pixels.at(0)), std::nullopt } } } };
    }

    int reads = 0;
    bool failing = false;
};

images::Image image(std::uint8_t red, std::uint32_t width = 4)
{
    images::Image result { width, 2, std::vector<std::uint8_t>(std::size_t(width) * 2 * 4, 255) };
    result.pixels[0] = red;
    return result;
}

} // namespace

TEST(MemoizingTextRecognizerTest, EqualPixelsAreReadOnceWhicheverObjectHoldsThem)
{
    CountingEngine engine;
    auto memo = std::make_shared<RecognitionMemo>();
    MemoizingTextRecognizer recognizer(engine, memo);

    EXPECT_EQ(firstSymbol(recognizer.recognize(image(7))), "7");
    EXPECT_EQ(firstSymbol(recognizer.recognize(image(7))), "7") << "another object, the same pixels";
    EXPECT_EQ(engine.reads, 1);
    EXPECT_EQ(firstSymbol(recognizer.recognize(image(8))), "8");
    EXPECT_EQ(firstSymbol(recognizer.recognize(image(7, 2))), "7") << "another size";
    EXPECT_EQ(engine.reads, 3);

    // A second thread's recogniser, with its own engine, shares what was read.
    CountingEngine other;
    MemoizingTextRecognizer second(other, memo);
    EXPECT_EQ(firstSymbol(second.recognize(image(8))), "8");
    EXPECT_EQ(other.reads, 0);
    EXPECT_EQ(memo->hits(), 2);
    EXPECT_EQ(memo->misses(), 3);

    // Read as one line, the same pixels are read again and kept apart.
    EXPECT_EQ(firstSymbol(recognizer.recognizeLine(image(7))), "line 7");
    EXPECT_EQ(firstSymbol(second.recognizeLine(image(7))), "line 7");
    EXPECT_EQ(firstSymbol(recognizer.recognize(image(7))), "7");
    EXPECT_EQ(engine.reads, 4);
    EXPECT_EQ(other.reads, 0);
}

TEST(MemoizingTextRecognizerTest, FailuresAreNotKeptAndTheLeastRecentlyUsedGoesFirst)
{
    CountingEngine engine;
    engine.failing = true;
    // Room for two of the small images (each 32 bytes of pixels plus its record and one line).
    const std::size_t entry = sizeof(images::Image) + 32 + sizeof(RecognizedLine) + sizeof(RecognizedSymbol) + 1;
    MemoizingTextRecognizer recognizer(engine, std::make_shared<RecognitionMemo>(2 * entry));
    EXPECT_THROW((void)recognizer.recognize(image(1)), TextRecognitionError);
    engine.failing = false;
    EXPECT_EQ(firstSymbol(recognizer.recognize(image(1))), "1") << "read again after the failure";
    EXPECT_EQ(engine.reads, 2);

    (void)recognizer.recognize(image(2));
    (void)recognizer.recognize(image(1)); // 1 is now the most recently used
    (void)recognizer.recognize(image(3)); // pushes out 2
    EXPECT_EQ(engine.reads, 4);
    (void)recognizer.recognize(image(1));
    (void)recognizer.recognize(image(3));
    EXPECT_EQ(engine.reads, 4);
    (void)recognizer.recognize(image(2));
    EXPECT_EQ(engine.reads, 5);

    // An image larger than the whole memo is read every time.
    (void)recognizer.recognize(image(4, 64));
    (void)recognizer.recognize(image(4, 64));
    EXPECT_EQ(engine.reads, 7);
}

TEST(MemoizingTextRecognizerTest, AReadOfTheSamePixelsRunningOnAnotherThreadIsWaitedForNotRepeated)
{
    using namespace orvek::platform::recognitionfakes;
    struct Case {
        bool firstReadFails;
        std::string waiterGets; // the waiting thread's result: the first engine's, or its own read
    };
    for (const auto& c : { Case { false, "first5" }, Case { true, "second5" } }) {
        SCOPED_TRACE(c.firstReadFails);
        auto memo = std::make_shared<RecognitionMemo>();
        GatedEngine first("first", c.firstReadFails);
        GatedEngine second("second");
        second.open();
        std::string firstGot;
        std::string waiterGot;
        std::thread reading([&] {
            MemoizingTextRecognizer recognizer(first, memo);
            try {
                firstGot = firstSymbol(recognizer.recognize(redImage(5)));
            } catch (const TextRecognitionError& error) {
                firstGot = error.what();
            }
        });
        first.waitForRead(5);
        // Equal pixels in another object, asked for while the first read runs.
        std::thread waiting([&] {
            MemoizingTextRecognizer recognizer(second, memo);
            waiterGot = firstSymbol(recognizer.recognize(redImage(5)));
        });
        waitForWaiters(*memo, 1);
        first.open();
        reading.join();
        waiting.join();

        EXPECT_EQ(firstGot, c.firstReadFails ? TextRecognitionError::description(TextRecognitionError::Kind::recognitionFailed) : "first5");
        EXPECT_EQ(waiterGot, c.waiterGets);
        EXPECT_EQ(second.seen().size(), c.firstReadFails ? 1u : 0u) << "read again only after the failure";
        MemoizingTextRecognizer later(second, memo);
        EXPECT_EQ(firstSymbol(later.recognize(redImage(5))), c.waiterGets) << "kept once read";
    }
}
