// Actions on stored sessions: the prompt copy and its notice, the screenshot copy, undo of a
// review edit, deletion and the settling of a failed deletion.

#include "AppServicesTestSupport.h"

#include "Platform/Files/FileSystem.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/Pasteboard/PasteboardModel.h"
#include "Platform/Workspace/WorkspaceModel.h"

namespace orvek {
namespace {

using namespace std::chrono_literals;
namespace files = platform::files;

// Exercises what a user can do with a stored session and checks the clipboard, the messages, the
// store and the analytics after each action. The constructor starts the services, discards their
// start-up events and attaches a fake pasteboard and workspace, with a known text already on the
// clipboard. Most tests store a session, call one action on the model and then read the events
// through sent(), which empties the transport at each call. A deletion that fails leaves a
// fallback record in the model, and later calls settle it or reveal its folder by the session's
// id.
class AppModelSessionActionsTest : public testing::AppServicesFixture {
protected:
    AppModelSessionActionsTest()
    {
        model->legalAccepted = true;
        start(testing::fullConfiguration);
        scheduler.runUntilIdle();
        transport->payloads.clear();
        model->resultPasteboard = pasteboard;
        model->workspace = workspace;
        // Known content from elsewhere lets a test tell an untouched clipboard from one that was
        // cleared or overwritten.
        pasteboard->copyFromApplication({ platform::Pasteboard::textItem("Copied earlier elsewhere") });
    }

    // The payloads of the given events sent since the last look.
    std::vector<AnalyticsPayload> sent(std::set<ProductEvent> events)
    {
        // Events may still be queued, so the scheduler runs first; a check without it could miss
        // them.
        scheduler.runUntilIdle();
        std::vector<AnalyticsPayload> matching;
        std::ranges::copy_if(transport->payloads, std::back_inserter(matching),
            [&](const AnalyticsPayload& payload) { return events.contains(payload.event); });
        // Everything is dropped, also events that were not asked for. Kinds that have to be
        // compared must therefore be requested in one call, as a second call would not find them.
        transport->payloads.clear();
        return matching;
    }

    // A stored session with `count` JPEG screenshots in its folder.
    Session sessionWithCaptures(int count)
    {
        Session session = storedSession();
        // The 16 bytes are 2 × 2 pixels of 4 bytes each. The file has to be a real JPEG, because
        // copying the images fails on content that is not an image.
        const auto jpeg = *platform::images::encodeJPEG(
            platform::images::Image { 2, 2, std::vector<std::uint8_t>(16, 200) }, 0.92);
        for (int i = 0; i < count; ++i) {
            const std::string name = "capture-" + std::to_string(i) + ".jpg";
            files::writeFile(store->directory(session.id) / name, std::string(jpeg.begin(), jpeg.end()),
                files::WriteOption::plain);
            // The files are numbered from 0 and the capture's first value from 1: a count of 2
            // gives capture-0.jpg with 1.0 and capture-1.jpg with 2.0.
            session.captures.push_back(Capture(i + 1.0, std::nullopt, name, CaptureKind::manual, 1, {}));
        }
        // Saved only after the loop, so the stored session refers to files that already exist.
        store->save(session);
        return session;
    }

    // Puts a symbolic link where the session folder was, which the store refuses to delete.
    void makeUndeletable(const Session& session)
    {
        // The target name is fixed, so this works once per test: renaming a second session folder
        // onto the first, non-empty one would throw.
        const auto directory = store->directory(session.id);
        const auto moved = folder / "moved-away";
        std::filesystem::rename(directory, moved);
        // The link keeps the old path resolving to the moved content, so only the deletion is
        // affected.
        std::filesystem::create_directory_symlink(moved, directory);
    }

    std::shared_ptr<platform::PasteboardModel> pasteboard = std::make_shared<platform::PasteboardModel>();
    std::shared_ptr<platform::WorkspaceModel> workspace = std::make_shared<platform::WorkspaceModel>();
};

TEST_F(AppModelSessionActionsTest, CopyNoticeLastsFromTheNewestCopy)
{
    const Session session = storedSession();
    EXPECT_TRUE(model->copy(session, true));
    // Kept for comparison, because the text of the notice is the same for both copies and cannot
    // show that it was renewed.
    const platform::UUID firstRevision = model->copyToastRevision;
    EXPECT_EQ(model->copyToast.get(), "Copied. Paste into your AI chat.");
    EXPECT_EQ(model->message(), "Copied to clipboard.");
    EXPECT_EQ(pasteboard->string(), store->pointerPrompt(session));

    scheduler.advance(3s);
    EXPECT_TRUE(model->copy(session, true));
    EXPECT_NE(model->copyToastRevision.get(), firstRevision) << "the same text still gets a new revision";

    // The first copy's notice would have run out during this step, so the text is still there only
    // if the second copy restarted the time. The next step ends at 5.5 s after the second copy,
    // which puts the end of the notice between 5.3 s and 5.5 s.
    scheduler.advance(5300ms); // 8.3 s after the first copy, 5.3 s after the second
    EXPECT_EQ(model->copyToast.get(), "Copied. Paste into your AI chat.");
    scheduler.advance(200ms);
    EXPECT_EQ(model->copyToast.get(), "");

    const auto payloads = sent({ ProductEvent::resultCopied });
    // Each copy is reported on its own, even though the second came while the first notice was
    // still showing.
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0].parameters, (AnalyticsPayload::Parameters { { "trigger", "manual" } }));
}

TEST_F(AppModelSessionActionsTest, AutomaticCopyShowsNoNoticeAndOnlyTheTutorialMarksTheResultCopied)
{
    const Session tutorial = storedSession();
    const Session other = storedSession();
    // Must be set before the copies, since the id decides which session marks the result as
    // copied.
    model->tutorialSessionID = tutorial.id;

    // The other session goes first: the mark is still false after it, and only the tutorial's copy
    // then turns it on.
    EXPECT_TRUE(model->copy(other, false));
    EXPECT_FALSE(model->resultCopied);
    EXPECT_EQ(model->copyToast.get(), "");
    EXPECT_EQ(model->message(), "Copied to clipboard.");
    EXPECT_TRUE(model->copy(tutorial, false));
    EXPECT_TRUE(model->resultCopied);
    EXPECT_EQ(model->copyToast.get(), "");

    const auto payloads = sent({ ProductEvent::resultCopied });
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[1].parameters, (AnalyticsPayload::Parameters { { "trigger", "automatic" } }));
}

TEST_F(AppModelSessionActionsTest, ARefusedCopyKeepsTheClipboardAndSaysSo)
{
    const Session session = storedSession();
    // Exactly one write is refused, which is the one made by the copy below.
    pasteboard->refuseNextWrites(1);

    EXPECT_FALSE(model->copy(session, true));

    EXPECT_EQ(pasteboard->string(), "Copied earlier elsewhere");
    EXPECT_EQ(model->message(), "Could not copy the result. Try Copy again.");
    EXPECT_EQ(model->copyToast.get(), "");
    const auto payloads = sent({ ProductEvent::resultCopied, ProductEvent::resultDeliveryFailed });
    // Both kinds of event were asked for, so a single payload also shows that no successful copy
    // was reported.
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0].event, ProductEvent::resultDeliveryFailed);
    EXPECT_EQ(payloads[0].parameters, (AnalyticsPayload::Parameters { { "trigger", "manual" } }));
}

TEST_F(AppModelSessionActionsTest, CopyImagesCountsOrFailsWithoutTouchingTheClipboard)
{
    // `damaged` spoils one image file before the copy, `refused` makes the pasteboard reject the
    // write; the expected message tells the loop whether success or failure is to be checked.
    struct Row {
        const char* name;
        int captures;
        bool damaged;
        bool refused;
        const char* message;
    };
    const Row rows[] {
        { "one", 1, false, false, "Copied 1 screenshot. Check that they all appear after pasting." },
        { "three", 3, false, false, "Copied 3 screenshots. Check that they all appear after pasting." },
        { "none", 0, false, false, "Could not copy the screenshots. Try again." },
        { "damaged", 2, true, false, "Could not copy the screenshots. Try again." },
        { "refused", 2, false, true, "Could not copy the screenshots. Try again." },
    };
    for (const Row& row : rows) {
        pasteboard->copyFromApplication({ platform::Pasteboard::textItem("Copied earlier elsewhere") });
        // Read after the outside copy, so the count compared later covers only what copyImages()
        // does.
        const auto clears = pasteboard->clearCount();
        Session session = sessionWithCaptures(row.captures);
        if (row.damaged) {
            // Only the second of two images is replaced by text. The whole copy has to fail, not
            // go ahead with the one good image.
            files::writeFile(store->directory(session.id) / session.captures[1].filename, std::string("text"),
                files::WriteOption::plain);
        }
        pasteboard->refuseNextWrites(row.refused ? 1 : 0);
        // Empties the transport, so that events left from the preparation or the previous row are
        // not counted for this one.
        sent({ ProductEvent::imagesCopied });

        model->copyImages(session);

        EXPECT_EQ(model->message(), row.message) << row.name;
        if (std::string(row.message).starts_with("Copied ")) {
            // One pasteboard item per screenshot, so three captures give three items.
            EXPECT_EQ(pasteboard->items().size(), std::size_t(row.captures)) << row.name;
            EXPECT_EQ(sent({ ProductEvent::imagesCopied }).size(), 1u) << row.name;
        } else {
            EXPECT_EQ(pasteboard->string(), "Copied earlier elsewhere") << row.name;
            // An empty or damaged set fails before the pasteboard is cleared, so the count stays
            // the same. A refused write comes after one clear, hence the extra 1, and yet the old
            // text has to be there again.
            EXPECT_EQ(pasteboard->clearCount(), clears + (row.refused ? 1 : 0)) << row.name;
            EXPECT_TRUE(sent({ ProductEvent::imagesCopied }).empty()) << row.name;
        }
    }
}

TEST_F(AppModelSessionActionsTest, UndoRaisesTheRevisionWhateverHappens)
{
    Session session = sessionWithCaptures(2);
    Session edited = session;
    edited.captures.pop_back();
    // The record says the edit left one capture, while the store has two. That mismatch is what
    // makes the first undo that is allowed to run fail.
    model->captureUndoHistory.record(session, edited); // the store still holds both captures

    model->busy = true;
    model->undoReviewCapture(session.id);
    EXPECT_EQ(model->captureUndoRevision.get(), 0) << "nothing while busy";

    model->busy = false;
    model->undoReviewCapture(session.id);
    // The revision goes up for the failed undo too, so anything that watches it is told to look
    // again.
    EXPECT_EQ(model->captureUndoRevision.get(), 1);
    EXPECT_EQ(model->message(), "Could not undo the screenshot edit. Try again.");

    // Now the store matches the edited side of the record, so the same undo can go through.
    store->save(edited);
    model->captureUndoHistory.record(session, edited);
    model->setMessage("");
    model->undoReviewCapture(session.id);
    EXPECT_EQ(model->captureUndoRevision.get(), 2);
    EXPECT_EQ(model->message(), "");
    // The saved edit had one capture; two show that the removed one is back in the store and not
    // only in memory.
    EXPECT_EQ(store->load(session.id)->captures.size(), 2u);
}

TEST_F(AppModelSessionActionsTest, DeleteRemovesTheSessionAndItsWork)
{
    const Session session = storedSession();
    model->selection = session.id;
    model->movieStates = std::map<platform::UUID, std::string> { { session.id, "Preparing video\u2026" } };
    // The task sleeps for an hour, so it is still unfinished when the session is deleted and has
    // to be cancelled.
    platform::Task<void> movie = platform::Task<void>::spawn(platform::mainExecutor(),
        []() -> platform::Awaitable<void> { co_await platform::sleep(platform::ClockKind::continuous, 1h); });
    // The local handle stays usable after the model drops its entry, which is how the cancellation
    // can be checked below.
    model->movieTasks[session.id] = movie;

    // Two guards are tried one after the other, first the active session and then busy; each is
    // lifted before the next step so that it cannot hide the other.
    model->active = session;
    model->delete_(session);
    EXPECT_TRUE(store->contains(session.id)) << "the session being recorded stays";
    model->active.reset();
    model->busy = true;
    model->delete_(session);
    EXPECT_TRUE(store->contains(session.id)) << "nothing while busy";
    model->busy = false;

    model->delete_(session);

    EXPECT_FALSE(store->contains(session.id));
    EXPECT_TRUE(movie.isCancelled());
    EXPECT_TRUE(model->movieTasks.empty());
    // The task and its shown state are removed together; a state left behind would name a session
    // that no longer exists.
    EXPECT_TRUE(model->movieStates.get().empty());
    EXPECT_EQ(model->selection.get(), std::nullopt);
    EXPECT_EQ(model->deletionFallback.get(), std::nullopt);
    EXPECT_EQ(sent({ ProductEvent::sessionDeleted }).size(), 1u);
    scheduler.runUntilIdle();
}

TEST_F(AppModelSessionActionsTest, AFailedDeletionIsSettledOnlyForItsOwnSession)
{
    const Session session = storedSession();
    // This is the path the fallback has to carry, so it is fetched before the session folder is
    // replaced.
    const auto path = store->resultDirectory(session.id);
    makeUndeletable(session);

    model->delete_(session);
    const std::map<std::string, std::string> fallback { { "id", session.id.uuidString() }, { "path", path.string() } };
    ASSERT_EQ(model->deletionFallback.get(), fallback);
    // The event stands for a completed deletion, so the failed attempt must not send it.
    EXPECT_TRUE(sent({ ProductEvent::sessionDeleted }).empty());

    struct Row {
        const char* name;
        std::string id;
        bool remove;
        bool settled;
    };
    // Neither row may settle anything, and the fallback is compared after each, so the second row
    // starts from the same record as the first.
    const Row rows[] {
        { "another id", platform::UUID::generate().uuidString(), false, false },
        { "remove, the store refuses", session.id.uuidString(), true, false },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(model->resolveDeletion(row.id, row.remove), row.settled) << row.name;
        EXPECT_EQ(model->deletionFallback.get(), fallback) << row.name;
    }

    // A foreign id is tried first, while the list of revealed paths is still empty, so the one
    // path found later comes from the matching call.
    model->revealDeletionFolder(platform::UUID::generate().uuidString());
    EXPECT_TRUE(workspace->revealedPaths().empty());
    model->revealDeletionFolder(session.id.uuidString());
    EXPECT_EQ(workspace->revealedPaths(), std::vector<std::filesystem::path> { path });

    // With `remove` false the record is simply dropped and the store is not asked to delete, so
    // this works although the folder cannot be deleted.
    EXPECT_TRUE(model->resolveDeletion(session.id.uuidString(), false)) << "keep";
    EXPECT_EQ(model->deletionFallback.get(), std::nullopt);
    EXPECT_FALSE(model->resolveDeletion(session.id.uuidString(), false)) << "nothing left to settle";
}

TEST_F(AppModelSessionActionsTest, RemovingFromTheAppNeedsAUUIDAndKeepsTheExports)
{
    // The record and the request carry the same text, so the ids match and the refusal can come
    // only from the text not being a UUID. The record has to survive it.
    model->deletionFallback = std::map<std::string, std::string> { { "id", "not-a-uuid" }, { "path", "/tmp" } };
    EXPECT_FALSE(model->resolveDeletion("not-a-uuid", true));
    EXPECT_TRUE(model->deletionFallback.get().has_value());

    const Session session = storedSession();
    model->selection = session.id;
    // The record is set by hand, without a failed deletion before it, so the store is able to
    // delete this session when asked.
    model->deletionFallback = std::map<std::string, std::string> { { "id", session.id.uuidString() },
        { "path", store->resultDirectory(session.id).string() } };

    EXPECT_TRUE(model->resolveDeletion(session.id.uuidString(), true));

    EXPECT_FALSE(store->contains(session.id));
    // The session's folder on disk is checked apart from the store's own answer, as the entry
    // could go while the files stay.
    EXPECT_FALSE(files::fileExists(store->directory(session.id)));
    EXPECT_EQ(model->deletionFallback.get(), std::nullopt);
    EXPECT_EQ(model->selection.get(), std::nullopt);
    // Settling by removal reports the deletion just as a direct delete does, and only once.
    EXPECT_EQ(sent({ ProductEvent::sessionDeleted }).size(), 1u);
}

} // namespace
} // namespace orvek
