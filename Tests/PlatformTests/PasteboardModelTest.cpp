#include "Platform/Pasteboard/PasteboardModel.h"

#include <gtest/gtest.h>

#include <functional>

using namespace orvek::platform;

namespace {

PasteboardItem imageOnlyItem(std::uint8_t marker)
{
    return { { Pasteboard::pngType, { 0x89, marker } } };
}

} // namespace

// Our clear and another application's copy raise the change count; our writes never do.
TEST(PasteboardModelTest, ChangeCountRisesOnClearAndExternalCopyOnly)
{
    PasteboardModel pasteboard;
    EXPECT_EQ(pasteboard.changeCount(), 0);
    EXPECT_EQ(pasteboard.clearContents(), 1);
    ASSERT_TRUE(pasteboard.setString("ours"));
    ASSERT_TRUE(pasteboard.writeItem(imageOnlyItem(1)));
    EXPECT_EQ(pasteboard.changeCount(), 1);
    EXPECT_EQ(pasteboard.items(), (std::vector { Pasteboard::textItem("ours"), imageOnlyItem(1) }));

    pasteboard.copyFromApplication({ Pasteboard::textItem("theirs") });
    EXPECT_EQ(pasteboard.changeCount(), 2);
    EXPECT_EQ(pasteboard.string(), "theirs");

    // Our next write starts a list of our own: their item is not kept beside it.
    ASSERT_TRUE(pasteboard.setString("ours again"));
    EXPECT_EQ(pasteboard.changeCount(), 2);
    EXPECT_EQ(pasteboard.items(), std::vector { Pasteboard::textItem("ours again") });
}

// A clear empties nothing by itself: the first accepted write replaces the contents, so a refused
// write leaves the earlier contents, whoever put them there.
TEST(PasteboardModelTest, RefusedWriteAfterAClearLeavesThePreviousItems)
{
    struct Case {
        const char* name;
        std::function<void(PasteboardModel&)> fill;
        std::vector<PasteboardItem> previous;
    } cases[] = {
        { "another application's copy", [](auto& pasteboard) { pasteboard.copyFromApplication({ imageOnlyItem(7) }); },
            { imageOnlyItem(7) } },
        { "our own write",
            [](auto& pasteboard) {
                pasteboard.clearContents();
                ASSERT_TRUE(pasteboard.setString("ours"));
            },
            { Pasteboard::textItem("ours") } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PasteboardModel pasteboard;
        c.fill(pasteboard);
        auto count = pasteboard.clearContents();
        EXPECT_EQ(pasteboard.items(), c.previous) << "nothing emptied yet";

        pasteboard.refuseNextWrites(1);
        EXPECT_FALSE(pasteboard.setString("refused"));
        EXPECT_EQ(pasteboard.items(), c.previous);
        EXPECT_EQ(pasteboard.changeCount(), count);

        ASSERT_TRUE(pasteboard.setString("accepted"));
        ASSERT_TRUE(pasteboard.writeItem(imageOnlyItem(9)));
        EXPECT_EQ(pasteboard.items(), (std::vector { Pasteboard::textItem("accepted"), imageOnlyItem(9) }));
    }
}
