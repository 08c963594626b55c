/*
 * Tests paste and copy of AccessibilityService against models of the pasteboard, keyboard,
 * accessibility tree, workspace and trust, and then the DictationAPI functions built on it. The
 * fixture keeps shared references to the models the service works on, so a test sets up a
 * situation, starts a task on the main loop, moves virtual time and reads the outcome from the
 * models. Most delays are pinned from both sides, by a check just before the moment and one at it.
 * The rule running through the tests is that the user's pasteboard contents come back, on success
 * and on failure.
 */
#include "DictationCore/Facade/AccessibilityError.h"
#include "DictationCore/Facade/AccessibilityService.h"
#include "DictationCore/Facade/DictationAPI.h"

#include "Platform/Accessibility/AccessibilityTreeModel.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Events/KeyEventPosterModel.h"
#include "Platform/Pasteboard/PasteboardModel.h"
#include "Platform/Permissions/AccessibilityTrust.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/TextInputClient.h"
#include "Platform/Workspace/WorkspaceModel.h"
#include "TestSupport/ExpectError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace orvek;
using namespace std::chrono_literals;
using platform::Awaitable;
using platform::KeyEventFlags;
using platform::PasteboardItem;
using platform::PasteboardModel;
using platform::Task;
using Posted = platform::KeyEventPosterModel::Posted;

namespace {

constexpr std::int32_t editorPid = 100;
constexpr std::int32_t orvekPid = 200;

// One item offering two types, so a restore that kept only the first type would not equal
// userItems. It has no text type, which also makes it the content a text copy cannot use.
PasteboardItem imageItem()
{
    return { { "image/png", { 0x89, 'P', 'N', 'G' } }, { "image/tiff", { 'I', 'I', 42, 0 } } };
}

// The service on models: an editor (pid 100) in front, this product's window (pid 200) known, the
// process trusted, and a user pasteboard holding a text item and a two-type image item.
class AccessibilityServiceTest : public ::testing::Test {
protected:
    // Fresh models each time, so table cases can start over.
    void SetUp() override
    {
        // Tests also call this directly between table cases. Everything built here is replaced, so
        // any fault, focus or trust set by the case before is gone.
        pasteboard = std::make_shared<PasteboardModel>();
        keys = std::make_shared<platform::KeyEventPosterModel>();
        tree = std::make_shared<platform::AccessibilityTreeModel>();
        workspace = std::make_shared<platform::WorkspaceModel>();
        trust = std::make_shared<platform::AccessibilityTrustModel>();
        pauses = std::make_shared<std::vector<std::chrono::nanoseconds>>();
        workspace->launch({ editorPid, "com.example.editor", false });
        workspace->launch({ orvekPid, "com.mivoscorp.orvek", false });
        workspace->setFrontmost(editorPid);
        trust->setTrusted(true);
        // Puts the contents there as another application would; this does not add to writeCount(),
        // which the selection test expects to be 0.
        pasteboard->copyFromApplication(userItems);
        environment.pasteboard = pasteboard;
        environment.keyEvents = keys;
        environment.accessibilityTree = tree;
        environment.workspace = workspace;
        environment.trust = trust;
        // The pause is recorded and not slept, and it does not move the scheduler's time. The
        // capture copies the shared pointer, so the function does not depend on the fixture's
        // member.
        environment.blockingPause = [pauses = pauses](std::chrono::nanoseconds duration) { pauses->push_back(duration); };
        service = AccessibilityService::create(environment);
    }

    // Starts `work` on the main loop; the scheduler runs it.
    template <typename T, typename Work>
    Task<T> onMain(Work work)
    {
        return Task<T>::spawn(platform::mainExecutor(), std::move(work));
    }
    Task<void> paste(std::string text)
    {
        // The task holds its own reference to the service, so replacing the fixture's service does
        // not pull it away from a task that is still pending.
        return onMain<void>([service = service, text]() -> Awaitable<void> { co_await service->paste(text); });
    }
    Task<std::string> copy(bool selectAll)
    {
        return onMain<std::string>([service = service, selectAll]() -> Awaitable<std::string> {
            co_return co_await service->copy(selectAll);
        });
    }
    void prepare()
    {
        onMain<void>([service = service]() -> Awaitable<void> {
            service->prepareFrontmostSelectionForCopy();
            co_return;
        });
        // Draining the loop lets the read started by the preparation take the present selection,
        // before the test changes focus or selection.
        scheduler.runUntilIdle();
    }
    // The target application answers Command-C (key down) by copying `items`.
    void targetCopiesOnCommandC(std::vector<PasteboardItem> items)
    {
        // Reacts to key down alone, so one keystroke of two events makes one copy.
        keys->setReaction([pasteboard = pasteboard, items](const Posted& posted) {
            if (posted.event.keyCode == AccessibilityService::keyCodeC && posted.event.keyDown)
                pasteboard->copyFromApplication(items);
        });
    }
    // The two events a full keystroke must post, in this order: down and up, both with Command
    // held and both sent to the same process.
    std::vector<Posted> keystroke(std::uint16_t keyCode, std::optional<std::int32_t> pid)
    {
        return { { { keyCode, true, KeyEventFlags::command }, pid }, { { keyCode, false, KeyEventFlags::command }, pid } };
    }

    // SetUp() does not replace the scheduler, so virtual time runs on from one table case to the
    // next.
    platform::TestScheduler scheduler;
    std::shared_ptr<PasteboardModel> pasteboard;
    std::shared_ptr<platform::KeyEventPosterModel> keys;
    std::shared_ptr<platform::AccessibilityTreeModel> tree;
    std::shared_ptr<platform::WorkspaceModel> workspace;
    std::shared_ptr<platform::AccessibilityTrustModel> trust;
    std::shared_ptr<std::vector<std::chrono::nanoseconds>> pauses;
    std::vector<PasteboardItem> userItems { PasteboardModel::textItem("user text"), imageItem() };
    AccessibilityEnvironment environment;
    std::shared_ptr<AccessibilityService> service;
};

TEST_F(AccessibilityServiceTest, PasteSendsCommandVAfter100MsAndPutsTheUserItemsBack300MsLater)
{
    auto task = paste("hello");
    // Runs what is ready without moving time, which shows that the text is written at once and
    // only the keystroke waits.
    scheduler.runUntilIdle();
    EXPECT_EQ(pasteboard->string(), "hello");
    EXPECT_TRUE(keys->posted().empty()) << "Command-V waits 100 ms after the write";

    scheduler.advance(100ms);
    ASSERT_TRUE(task.isFinished()) << "paste returns without waiting for the restore";
    task.result();
    EXPECT_EQ(keys->posted(), keystroke(AccessibilityService::keyCodeV, editorPid));
    EXPECT_EQ(*pauses, std::vector<std::chrono::nanoseconds> { 50ms }) << "the blocking pause between down and up";

    // The restore is due 300 ms after Command-V. Stopping at 299 ms and then adding 1 ms rules out
    // both an early and a late one.
    scheduler.advance(299ms);
    EXPECT_EQ(pasteboard->string(), "hello");
    scheduler.advance(1ms);
    EXPECT_EQ(pasteboard->items(), userItems) << "every item with all its types comes back, in order";
}

TEST_F(AccessibilityServiceTest, ASecondPasteWithin300MsCancelsTheFirstRestoreAndKeepsTheUserItems)
{
    // Counted from here: the first paste sends its keys at 100 ms and would restore at 400 ms. The
    // second starts at 200 ms, sends its keys at 300 ms and restores at 600 ms. The checks fall at
    // 450 ms and 600 ms.
    paste("one");
    scheduler.advance(200ms);
    paste("two");
    scheduler.runUntilIdle();
    // The first restore would have run 400 ms after the first paste.
    scheduler.advance(250ms);
    EXPECT_EQ(pasteboard->string(), "two") << "the first restore was cancelled";
    // The second paste took over what the cancelled restore would have put back: the user's
    // contents, not the first pasted text.
    scheduler.advance(150ms);
    EXPECT_EQ(pasteboard->items(), userItems);
}

TEST_F(AccessibilityServiceTest, APasteOntoAnEmptyPasteboardLeavesTheText)
{
    pasteboard->copyFromApplication({});
    paste("hello");
    // Goes well past the 400 ms at which a restore would have run. There was nothing to put back,
    // so the pasted text must not be wiped.
    scheduler.advance(1s);
    EXPECT_EQ(pasteboard->string(), "hello");
}

// A failed paste puts the user's pasteboard back before it throws: with a refused write the
// pasteboard would stay empty, with a failed Command-V it would keep the pasted text.
TEST_F(AccessibilityServiceTest, EveryFailedPasteRestoresTheUserItems)
{
    struct Case {
        const char* name;
        // The faults reach the models through the fixture, so they act on the ones SetUp() has
        // just built. That is why SetUp() must come before fault() in the loop.
        std::function<void()> fault;
        AccessibilityError::Kind expected;
    };
    const Case cases[] = {
        { "refused write", [&] { pasteboard->refuseNextWrites(1); }, AccessibilityError::Kind::clipboardWriteFailed },
        { "no key event", [&] { keys->failCreation(AccessibilityService::keyCodeV); },
            AccessibilityError::Kind::keystrokeSimulationFailed },
        { "not trusted", [&] { trust->setTrusted(false); }, AccessibilityError::Kind::accessibilityPermissionDenied },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.fault();
        auto task = paste("hello");
        // This is when Command-V is due, so every fault has shown itself by now. No more time is
        // given: the user's items must already be back, not 300 ms later.
        scheduler.advance(100ms);
        ASSERT_TRUE(task.isFinished());
        EXPECT_THROW_CASE(task.result(), AccessibilityError, kind(), c.expected);
        EXPECT_EQ(pasteboard->items(), userItems);
        // A restore left pending would later overwrite whatever the user had copied since.
        EXPECT_FALSE(service->hasPendingRestore());
    }
}

// A view of this process that takes typed text.
class TextField final : public platform::View, public platform::TextInputClient {
public:
    TextField()
        : platform::View({ 0, 0, 200, 20 })
    {
    }
    // Lets the panel make this view its first responder, which the test below asserts.
    bool acceptsFirstResponder() const override { return true; }
    void insertText(const std::string& text, platform::TextRange range) override { inserted.emplace_back(text, range); }
    std::vector<std::pair<std::string, platform::TextRange>> inserted;
};

TEST_F(AccessibilityServiceTest, PasteIntoThisProcessInsertsIntoTheFocusedTextViewWithoutTrust)
{
    auto windows = std::make_shared<platform::ApplicationWindows>(std::make_shared<platform::ScreenCaptureModel>());
    auto panel = std::make_shared<platform::Panel>(windows, platform::ScreenRect {});
    auto field = std::make_shared<TextField>();
    panel->setContentView(field);
    panel->makeKeyAndOrderFront();
    ASSERT_TRUE(panel->makeFirstResponder(field.get()));
    environment.windows = windows;
    // The service from SetUp() was made before the environment had windows, so a new one is
    // created. Declaring the current process and the front application to be the same pid selects
    // the direct insertion.
    service = AccessibilityService::create(environment);
    workspace->setCurrentProcessIdentifier(orvekPid);
    workspace->setFrontmost(orvekPid);
    trust->setTrusted(false);
    // Taken as a baseline, because filling the pasteboard in SetUp() may have been counted
    // already. An unchanged value means that the direct insertion leaves the user's contents
    // alone.
    auto clears = pasteboard->clearCount();

    auto task = paste("hello");
    scheduler.runUntilIdle();
    task.result();
    ASSERT_EQ(field->inserted.size(), 1u);
    EXPECT_EQ(field->inserted[0].first, "hello");
    EXPECT_EQ(field->inserted[0].second.location, platform::TextRange::notFound) << "replaces the selection";
    EXPECT_EQ(pasteboard->clearCount(), clears);
    EXPECT_TRUE(keys->posted().empty());

    // Without a text view in focus nothing happens, and no error is raised.
    panel->makeFirstResponder(nullptr);
    auto quiet = paste("again");
    scheduler.runUntilIdle();
    quiet.result();
    EXPECT_EQ(field->inserted.size(), 1u);
}

TEST_F(AccessibilityServiceTest, ASelectionReadableThroughTheTreeNeverTouchesThePasteboard)
{
    // A selection the tree can supply makes the keystroke and the pasteboard detour unnecessary.
    tree->setFocus(editorPid, "selected words");
    auto clears = pasteboard->clearCount();
    auto task = copy(false);
    scheduler.runUntilIdle();
    EXPECT_EQ(task.result(), "selected words");
    EXPECT_EQ(pasteboard->clearCount(), clears);
    EXPECT_EQ(pasteboard->writeCount(), 0u);
    EXPECT_TRUE(keys->posted().empty());
}

TEST_F(AccessibilityServiceTest, CommandCCopyRestoresTheUserItemsOrLeavesTheTextOnAnEmptyPasteboard)
{
    struct Case {
        const char* name;
        std::vector<PasteboardItem> before;
        std::vector<PasteboardItem> after;
    };
    // The first row puts the old contents back after the copied text has been read. In the second
    // there is nothing to put back, so the copied text stays.
    const Case cases[] = {
        { "user items", userItems, userItems },
        { "empty", {}, { PasteboardModel::textItem("copied") } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        pasteboard->copyFromApplication(c.before);
        tree->setFocus(editorPid, ""); // an empty selection does not count
        targetCopiesOnCommandC({ PasteboardModel::textItem("copied") });
        auto task = copy(false);
        scheduler.advance(49ms);
        EXPECT_FALSE(task.isFinished()) << "the pasteboard is first checked after 50 ms";
        scheduler.advance(1ms);
        ASSERT_TRUE(task.isFinished());
        EXPECT_EQ(task.result(), "copied");
        EXPECT_EQ(keys->posted(), keystroke(AccessibilityService::keyCodeC, editorPid));
        EXPECT_EQ(pasteboard->items(), c.after);
    }
}

TEST_F(AccessibilityServiceTest, ACopyThatOnlyBringsAnImageTimesOutAfterTenChecks)
{
    // The pasteboard does change, but it holds no text, so a change alone must not end the wait.
    targetCopiesOnCommandC({ imageItem() });
    auto task = copy(false);
    // Checks come every 50 ms, so nine have run by 450 ms and the tenth, at 500 ms, is the last.
    scheduler.advance(450ms);
    EXPECT_FALSE(task.isFinished());
    scheduler.advance(50ms);
    ASSERT_TRUE(task.isFinished());
    EXPECT_THROW_CASE(task.result(), AccessibilityError, kind(), AccessibilityError::Kind::copyTimedOut);
    EXPECT_EQ(pasteboard->items(), userItems);
}

TEST_F(AccessibilityServiceTest, SelectAllSendsCommandAAndReadsTheSelection100MsLater)
{
    // The selection appears in the tree only once Command-A arrives, so reading before the
    // keystroke would not find "everything".
    keys->setReaction([tree = tree](const Posted& posted) {
        if (posted.event.keyCode == AccessibilityService::keyCodeA && posted.event.keyDown)
            tree->setFocus(editorPid, "everything");
    });
    auto task = copy(true);
    scheduler.advance(99ms);
    EXPECT_FALSE(task.isFinished());
    scheduler.advance(1ms);
    EXPECT_EQ(task.result(), "everything");
    // Command-A is the only keystroke: the selection was then readable through the tree, so no
    // Command-C followed.
    EXPECT_EQ(keys->posted(), keystroke(AccessibilityService::keyCodeA, editorPid));
}

// With this product in front, the copy goes to the remembered application while it runs.
TEST_F(AccessibilityServiceTest, CopyTargetIsTheRememberedApplicationWhileItRuns)
{
    // Both applications have a selection, so the returned text tells which of the two was read.
    tree->setFocus(editorPid, "editor text");
    tree->setFocus(orvekPid, "own text");
    workspace->setFrontmost(orvekPid);
    struct Case {
        const char* name;
        std::optional<std::int32_t> remembered;
        bool terminated;
        const char* expected;
    };
    const Case cases[] = {
        { "remembered and running", editorPid, false, "editor text" },
        { "remembered but ended", editorPid, true, "own text" },
        { "nothing remembered", std::nullopt, false, "own text" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Launching the same pid again sets whether it has ended. In the last row the editor runs
        // again, so "own text" there is due solely to nothing being remembered.
        workspace->launch({ editorPid, "com.example.editor", c.terminated });
        service->setRememberedCopyTargetPid(c.remembered);
        auto task = copy(false);
        scheduler.runUntilIdle();
        EXPECT_EQ(task.result(), c.expected);
        // The target serves a single copy, whichever application was read in the end. Each row
        // therefore sets it anew.
        EXPECT_EQ(service->rememberedCopyTargetPid(), std::nullopt) << "a copy forgets the target";
    }
}

TEST_F(AccessibilityServiceTest, APreparedReadIsCollectedWithin15SecondsAndIgnoredAfter)
{
    struct Case {
        const char* name;
        std::chrono::seconds delay;
        const char* expected;
    };
    // The limit itself still counts as in time: at 15 s the early read is used. At 20 s it is
    // ignored and the editor is read again, still as the remembered target although this product
    // is in front.
    const Case cases[] = { { "within", 15s, "early" }, { "after", 20s, "later" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        tree->setFocus(editorPid, "early");
        prepare();
        EXPECT_EQ(service->rememberedCopyTargetPid(), editorPid);
        // The user switches to this product; the editor's selection changes meanwhile.
        workspace->setFrontmost(orvekPid);
        tree->setFocus(editorPid, "later");
        scheduler.advance(c.delay);
        auto task = copy(true);
        // The expired case needs these 100 ms, because it goes through Command-A and its delay
        // before reading.
        scheduler.advance(100ms);
        EXPECT_EQ(task.result(), c.expected);
        EXPECT_EQ(service->rememberedCopyTargetPid(), std::nullopt);
    }
}

TEST_F(AccessibilityServiceTest, ASecondPreparationAwaitsTheFirstRead)
{
    tree->setFocus(editorPid, "first");
    prepare();
    tree->setFocus(editorPid, "second");
    // The second preparation must not replace the first read, so the copy below still gives
    // "first" although the selection has changed.
    prepare();
    auto task = copy(false);
    scheduler.runUntilIdle();
    EXPECT_EQ(task.result(), "first");

    // With this product in front a preparation does nothing.
    workspace->setFrontmost(orvekPid);
    // Cleared by hand, so that a value found after prepare() could only have been set by it.
    service->setRememberedCopyTargetPid(std::nullopt);
    prepare();
    EXPECT_EQ(service->rememberedCopyTargetPid(), std::nullopt);
}

TEST(AccessibilityServiceRulesTest, ThisProductsApplicationsByBundleIdentifier)
{
    struct Case {
        std::optional<std::string> bundleIdentifier;
        bool expected;
    };
    // For the local identifier a dot and any suffix count too, but other characters after it do
    // not. The company identifiers match exactly, so the ".beta" row is rejected although it
    // shares their beginning. An application without an identifier is never taken for this
    // product.
    const Case cases[] = {
        { "com.mivoscorp.orvek", true },
        { "com.mivoscorp.orvek.dev", true },
        { "local.quenby", true },
        { "local.quenby.helper", true },
        { "local.quenbyx", false },
        { "local.quenby-helper", false },
        { "com.mivoscorp.orvek.beta", false },
        { std::nullopt, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccessibilityService::isOrvekApplication({ 1, c.bundleIdentifier, false }), c.expected)
            << c.bundleIdentifier.value_or("(none)");
}

TEST(AccessibilityServiceRulesTest, ErrorDescriptions)
{
    EXPECT_STREQ(AccessibilityError::keystrokeSimulationFailed(9).what(), "Failed to create keyboard event for key code 9.");
    // The key code is available as a number too, so callers need not read it out of the message.
    EXPECT_EQ(AccessibilityError::keystrokeSimulationFailed(9).keyCode(), 9);
    EXPECT_STREQ(AccessibilityError::accessibilityPermissionDenied().what(),
        "Accessibility permission is required. Please enable it in System Settings > Privacy & Security > Accessibility.");
    EXPECT_STREQ(AccessibilityError::clipboardReadFailed().what(), "No text content found on the clipboard.");
    EXPECT_STREQ(AccessibilityError::clipboardWriteFailed().what(), "Failed to write text to the clipboard.");
    EXPECT_STREQ(AccessibilityError::copyTimedOut().what(), "Copy operation timed out waiting for clipboard content.");
}

TEST_F(AccessibilityServiceTest, FacadeHelpers)
{
    DictationAPIEnvironment facade;
    facade.accessibility = environment;
    DictationAPI::resetForTesting(facade);
    // The facade's state is global. The destructor clears it even when a failed ASSERT or an
    // exception leaves the test early, so later tests do not inherit these models.
    struct Reset {
        ~Reset() { DictationAPI::resetForTesting({}); }
    } reset;

    EXPECT_TRUE(DictationAPI::checkAccessibilityPermission());
    EXPECT_TRUE(DictationAPI::requestAccessibilityPermission());
    // One prompt after both calls: checking the permission does not ask the user, requesting it
    // does.
    EXPECT_EQ(trust->promptCount(), 1u);
    DictationAPI::openAccessibilitySettings();
    EXPECT_EQ(workspace->openedURLs(),
        std::vector<std::string> { "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility" });

    // Runs a facade call on the main executor and drains the loop, so that its effect can be
    // checked on the next line.
    auto onMainNow = [&](std::function<void()> body) {
        onMain<void>([body]() -> Awaitable<void> {
            body();
            co_return;
        });
        scheduler.runUntilIdle();
    };
    onMainNow([] { DictationAPI::rememberFrontmostApplicationForCopy(); });
    EXPECT_EQ(DictationAPI::accessibilityService()->rememberedCopyTargetPid(), editorPid);
    workspace->setFrontmost(orvekPid);
    // With this product in front the call does more than skip: it clears the editor remembered
    // just before.
    onMainNow([] { DictationAPI::rememberFrontmostApplicationForCopy(); });
    EXPECT_EQ(DictationAPI::accessibilityService()->rememberedCopyTargetPid(), std::nullopt);

    // Prepared on the editor, collected through the facade.
    workspace->setFrontmost(editorPid);
    tree->setFocus(editorPid, "prepared");
    onMainNow([] { DictationAPI::prepareFrontmostSelectionForCopy(); });
    // Started from the worker executor, to show that the facade's copy can be awaited away from
    // the main loop and still collects the prepared read.
    auto copied = Task<std::string>::spawn(platform::workerExecutor(), []() -> Awaitable<std::string> {
        co_return co_await DictationAPI::copy(false);
    });
    scheduler.runUntilIdle();
    EXPECT_EQ(copied.result(), "prepared");

    // A copy error is rethrown; a paste error becomes false.
    tree->setFocus(editorPid, std::nullopt);
    trust->setTrusted(false);
    auto failedCopy = Task<std::string>::spawn(platform::workerExecutor(), []() -> Awaitable<std::string> {
        co_return co_await DictationAPI::copy(false);
    });
    auto paste = [&] {
        auto task = Task<bool>::spawn(platform::workerExecutor(), []() -> Awaitable<bool> {
            co_return co_await DictationAPI::pasteIntoFrontmost("hello");
        });
        // The keystroke is due 100 ms after the write, and the paste has its outcome by then,
        // whether it worked or not.
        scheduler.advance(100ms);
        return task.result();
    };
    scheduler.runUntilIdle();
    EXPECT_THROW_CASE(failedCopy.result(), AccessibilityError, kind(), AccessibilityError::Kind::accessibilityPermissionDenied);
    EXPECT_FALSE(paste());
    trust->setTrusted(true);
    // The same call succeeds once trust is back, so the false above came from the missing
    // permission alone.
    EXPECT_TRUE(paste());
}

} // namespace
