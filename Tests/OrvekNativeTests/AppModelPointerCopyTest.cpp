// The copy of a stopped session's pointer prompt to the result pasteboard.

#include "AppServicesTestSupport.h"

#include "Platform/Pasteboard/PasteboardModel.h"

namespace orvek {
namespace {

// Copies the pointer prompt of a stopped session to an in-memory pasteboard and checks the outcome
// on each side: pasteboard contents, model flags, messages, analytics and log. The fixture starts
// the product services, discards their start-up payloads and puts a text from elsewhere on the
// pasteboard, so a test can tell a replaced content from a kept one. A copy reports either success
// or a failed delivery, both with the automatic trigger. The tutorial's flag is raised only when
// the copied session is the tutorial's own.
class AppModelPointerCopyTest : public testing::AppServicesFixture {
protected:
    AppModelPointerCopyTest()
    {
        // Acceptance is set first and the scheduler is drained before the payloads are cleared; in
        // another order, start-up events could be counted as part of a copy.
        model->legalAccepted = true;
        start(testing::fullConfiguration);
        scheduler.runUntilIdle();
        transport->payloads.clear();
        model->resultPasteboard = pasteboard;
        pasteboard->copyFromApplication({ platform::Pasteboard::textItem("Copied earlier elsewhere") });
    }

    // The payloads of the copy's two events.
    std::vector<AnalyticsPayload> sent()
    {
        // Events may still be queued when a copy returns, so the scheduler runs before the
        // payloads are picked out.
        scheduler.runUntilIdle();
        std::vector<AnalyticsPayload> copies;
        std::ranges::copy_if(transport->payloads, std::back_inserter(copies), [](const AnalyticsPayload& payload) {
            return payload.event == ProductEvent::resultCopied || payload.event == ProductEvent::resultDeliveryFailed;
        });
        return copies;
    }

    // Shared with the model, so the tests read the very pasteboard the model writes to.
    std::shared_ptr<platform::PasteboardModel> pasteboard = std::make_shared<platform::PasteboardModel>();
};

TEST_F(AppModelPointerCopyTest, CopiesThePointerPromptAndMarksTheTutorialSession)
{
    struct Row {
        const char* name;
        bool tutorialIsThisSession;
        bool tutorialIsAnother;
        bool expectedCopied;
    };
    // The copy succeeds in every row. Just the first, where the tutorial's identifier equals the
    // session's, may set the copied flag; a different tutorial or none leaves it false.
    for (const Row row : { Row { "tutorial session", true, false, true }, Row { "another tutorial", false, true, false },
             Row { "no tutorial", false, false, false } }) {
        Session session = storedSession();
        // One model serves all rows, so the flag is reset; the true left by the first row would
        // otherwise fail the other two.
        model->resultCopied = false;
        // The first condition wins, then a freshly generated identifier stands for a tutorial on
        // some other session, and with neither there is no tutorial at all.
        model->tutorialSessionID = row.tutorialIsThisSession ? std::optional(session.id)
            : row.tutorialIsAnother                          ? std::optional(platform::UUID::generate())
                                                             : std::nullopt;
        transport->payloads.clear();

        EXPECT_TRUE(model->copyPointer(session)) << row.name;
        EXPECT_EQ(pasteboard->string(), store->pointerPrompt(session)) << row.name;
        // A single item shows that the prompt replaced the earlier contents and was not added to
        // them.
        EXPECT_EQ(pasteboard->items().size(), 1u) << row.name;
        EXPECT_EQ(model->resultCopied.get(), row.expectedCopied) << row.name;
        auto payloads = sent();
        ASSERT_EQ(payloads.size(), 1u) << row.name;
        EXPECT_EQ(payloads[0].event, ProductEvent::resultCopied);
        EXPECT_EQ(payloads[0].parameters, (AnalyticsPayload::Parameters { { "trigger", "automatic" } }));
        EXPECT_EQ(model->message(), "");
    }
}

TEST_F(AppModelPointerCopyTest, ARefusedWriteKeepsThePreviousContentsAndSaysSo)
{
    Session session = storedSession();
    model->tutorialSessionID = session.id;
    const auto changeCount = pasteboard->changeCount();
    // Refuses just the next write, so the old contents can still be put back afterwards.
    pasteboard->refuseNextWrites(1);

    EXPECT_FALSE(model->copyPointer(session));
    // The pasteboard is cleared once for the attempt, which moves the change count on, yet the
    // earlier text is there again at the end. A reader watching the count sees a change although
    // the string is the same.
    EXPECT_EQ(pasteboard->clearCount(), 1u);
    EXPECT_GT(pasteboard->changeCount(), changeCount);
    EXPECT_EQ(pasteboard->string(), "Copied earlier elsewhere");
    EXPECT_FALSE(model->resultCopied);
    EXPECT_EQ(model->message(), "Could not copy the result. Try Copy again.");
    EXPECT_EQ(model->noticeMessage.get(), "Could not copy the result. Try Copy again.");
    auto payloads = sent();
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0].event, ProductEvent::resultDeliveryFailed);
    EXPECT_EQ(payloads[0].parameters, (AnalyticsPayload::Parameters { { "trigger", "automatic" } }));
    // The failure must be logged once, under this category, in the same words the user sees;
    // entries of other categories are ignored.
    std::vector<std::string> lines;
    for (const auto& entry : log->entries()) {
        if (entry.category == "RecordingProcessing") {
            lines.push_back(entry.message);
        }
    }
    EXPECT_EQ(lines, std::vector<std::string> { "Could not copy the result. Try Copy again." });
}

} // namespace
} // namespace orvek
