/*
 * Carries text to and from other applications by borrowing the user's pasteboard around synthetic
 * Command keystrokes. A paste saves the contents, writes its text, sends Command-V and leaves the
 * saved contents in m_pendingRestore for a delayed task. A copy first collects a prepared read if
 * a fresh one exists, then tries the accessibility tree, and only then sends Command-C and polls
 * the pasteboard. State is shared between coroutines without locks, which holds because they all
 * run on the main loop; it can still change across each co_await.
 */
#include "DictationCore/Facade/AccessibilityService.h"

#include "DictationCore/Facade/AccessibilityError.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Async/Sleep.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/TextInputClient.h"

#include <cassert>
#include <thread>
#include <utility>

namespace orvek {

using namespace std::chrono_literals;
using platform::Awaitable;
using platform::RunningApplication;

namespace {

constexpr auto keystrokePause = 50ms;
constexpr auto pasteWriteToCommandV = 100ms;
// Counted from the moment Command-V has been sent. The target must have read the pasteboard by
// then, because the restore replaces the pasted text.
constexpr auto pasteCommandVToRestore = 300ms;
constexpr auto selectAllToRead = 100ms;
constexpr auto copyPollInterval = 50ms;
// Ten checks 50 ms apart give the target about 500 ms to answer Command-C before copyTimedOut.
constexpr int copyPollChecks = 10;
constexpr double preparedCopyWindowSeconds = 15;

// Asserted only: unused when assertions are compiled out.
[[maybe_unused]] bool isOnMainLoop()
{
    return platform::MainLoop::shared().isCurrent();
}

} // namespace

void AccessibilityEnvironment::pauseCallingThread(std::chrono::nanoseconds duration)
{
    std::this_thread::sleep_for(duration);
}

AccessibilityService::AccessibilityService(AccessibilityEnvironment environment)
    : m_environment(std::move(environment))
{
}

std::shared_ptr<AccessibilityService> AccessibilityService::create(AccessibilityEnvironment environment)
{
    // The constructor is private, so std::make_shared cannot reach it. Shared ownership is
    // required: the restore and the prepared read call shared_from_this() and weak_from_this().
    return std::shared_ptr<AccessibilityService>(new AccessibilityService(std::move(environment)));
}

bool AccessibilityService::isOrvekApplication(const RunningApplication& application)
{
    // An application without a bundle identifier counts as foreign. The dot in the prefix below
    // matters: "local.quenby.test" matches, "local.quenbytest" does not.
    if (!application.bundleIdentifier)
        return false;
    const auto& identifier = *application.bundleIdentifier;
    return identifier == "com.mivoscorp.orvek" || identifier == "com.mivoscorp.orvek.dev" || identifier == "local.quenby"
        || identifier.starts_with("local.quenby.");
}

Awaitable<void> AccessibilityService::pause(std::chrono::nanoseconds duration) const
{
    // The result is dropped, so a caller that must not go on after a cancellation has to check for
    // it, as the restore task does.
    static_cast<void>(co_await platform::sleepUnlessCancelled(m_environment.clock, platform::ClockKind::uptime, duration));
}

// MARK: Keystrokes

void AccessibilityService::simulateKeystroke(std::uint16_t keyCode, std::uint64_t flags, std::optional<std::int32_t> targetPid)
{
    if (!m_environment.trust->isProcessTrusted())
        throw AccessibilityError::accessibilityPermissionDenied();
    // Both events are made before either is posted; a failure can then never leave a key down
    // without its key up.
    auto keyDown = m_environment.keyEvents->makeKeyEvent(keyCode, true);
    auto keyUp = m_environment.keyEvents->makeKeyEvent(keyCode, false);
    if (!keyDown || !keyUp)
        throw AccessibilityError::keystrokeSimulationFailed(keyCode);
    keyDown->flags = flags;
    keyUp->flags = flags;
    // Without a target the frontmost application gets the keys; without one either, the session's
    // hardware input stream does.
    auto destination = targetPid;
    // Resolved once for both events, so the key up follows the key down to the same process even
    // if another application comes to the front meanwhile.
    if (!destination) {
        if (auto frontmost = m_environment.workspace->frontmostApplication())
            destination = frontmost->processIdentifier;
    }
    m_environment.keyEvents->post(*keyDown, destination);
    // Blocks instead of suspending, so no other main-loop work, such as a second keystroke, can
    // slip in between down and up.
    m_environment.blockingPause(keystrokePause);
    m_environment.keyEvents->post(*keyUp, destination);
}

// MARK: Pasteboard

AccessibilityService::SavedPasteboard AccessibilityService::savePasteboard() const
{
    return m_environment.pasteboard->items();
}

void AccessibilityService::restorePasteboard(const SavedPasteboard& saved)
{
    // Nothing was there before: what was pasted or copied stays.
    if (saved.empty())
        return;
    m_environment.pasteboard->clearContents();
    // The result of each write is ignored, so one refused item does not stop the ones after it.
    for (const auto& item : saved)
        static_cast<void>(m_environment.pasteboard->writeItem(item));
}

void AccessibilityService::setClipboardContent(const std::string& text)
{
    // The old contents are gone before the write is tried. A caller that wants them back must have
    // saved them first, as paste() does.
    m_environment.pasteboard->clearContents();
    if (!m_environment.pasteboard->setString(text))
        throw AccessibilityError::clipboardWriteFailed();
}

void AccessibilityService::scheduleClipboardRestore(SavedPasteboard saved)
{
    // The restore holds the service: the user's pasteboard comes back even if the service goes.
    // The contents wait in m_pendingRestore, where a paste that cancels this restore takes them.
    m_pendingRestore = std::move(saved);
    auto restore = [self = shared_from_this()]() -> Awaitable<void> {
        co_await self->pause(pasteCommandVToRestore);
        // A cancelled pause returns early, so without this check a cancelled restore would run at
        // once and overwrite the text of the paste that cancelled it.
        if (platform::isTaskCancelled() || !self->m_pendingRestore)
            co_return;
        auto saved = std::exchange(self->m_pendingRestore, std::nullopt);
        self->restorePasteboard(*saved);
    };
    m_restoreTask = platform::Task<void>::spawn(platform::mainExecutor(), std::move(restore));
}

// MARK: Paste

void AccessibilityService::insertIntoOwnFocusedText(const std::string& text)
{
    if (!m_environment.windows)
        return;
    auto* keyWindow = m_environment.windows->keyWindow();
    if (!keyWindow)
        return;
    // The cast gives null both for a missing first responder and for one that takes no text; the
    // paste then does nothing.
    if (auto* client = dynamic_cast<platform::TextInputClient*>(keyWindow->firstResponder()))
        client->insertText(text, platform::TextRange {});
}

Awaitable<void> AccessibilityService::paste(std::string text)
{
    assert(isOnMainLoop());
    // Read once, before the waits: Command-V goes to the application that was in front when the
    // paste began, even if the user switches during the 100 ms.
    auto frontmost = m_environment.workspace->frontmostApplication();
    auto frontmostPid = frontmost ? std::optional(frontmost->processIdentifier) : std::nullopt;
    if (frontmostPid && *frontmostPid == m_environment.workspace->currentProcessIdentifier()) {
        insertIntoOwnFocusedText(text);
        co_return;
    }
    // A paste that cancels a pending restore keeps what that restore would have put back: the
    // pasteboard now holds the earlier pasted text, not the user's contents.
    std::optional<SavedPasteboard> pending;
    if (m_restoreTask) {
        m_restoreTask->cancel();
        m_restoreTask.reset();
        pending = std::exchange(m_pendingRestore, std::nullopt);
    }
    // Tests whether a value is present, not whether it has items. If the first paste found an
    // empty pasteboard, the second keeps that empty value and does not save the first pasted text
    // as the user's. Once a restore has run, m_pendingRestore is empty and the pasteboard is saved
    // anew.
    auto saved = pending ? std::move(*pending) : savePasteboard();
    // A refused write or a failed Command-V puts the user's pasteboard back before the error
    // leaves: the user's clipboard is never lost to a paste that did not happen.
    try {
        setClipboardContent(text);
    } catch (...) {
        restorePasteboard(saved);
        throw;
    }
    co_await pause(pasteWriteToCommandV);
    try {
        simulateKeystroke(keyCodeV, platform::KeyEventFlags::command, frontmostPid);
    } catch (...) {
        restorePasteboard(saved);
        throw;
    }
    scheduleClipboardRestore(std::move(saved));
}

// MARK: Copy

std::optional<std::string> AccessibilityService::getSelectedText(std::optional<std::int32_t> targetPid) const
{
    auto element = m_environment.accessibilityTree->focusedElement(targetPid);
    if (!element)
        return std::nullopt;
    auto text = m_environment.accessibilityTree->selectedText(*element);
    // Empty text counts as no answer, so the copy goes on to Command-C.
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

// Prefers a foreign application in front. When this product is in front, as when its own panel
// started the copy, the remembered target is used if it still runs; failing that, whatever is in
// front, possibly nothing.
std::optional<RunningApplication> AccessibilityService::copyTargetApplication() const
{
    auto frontmost = m_environment.workspace->frontmostApplication();
    if (frontmost && !isOrvekApplication(*frontmost))
        return frontmost;
    if (m_rememberedCopyTargetPid) {
        auto remembered = m_environment.workspace->runningApplication(*m_rememberedCopyTargetPid);
        if (remembered && !remembered->isTerminated)
            return remembered;
    }
    return frontmost;
}

Awaitable<std::string> AccessibilityService::copyFromApplication(std::optional<RunningApplication> application, bool selectAll)
{
    auto targetPid = application ? std::optional(application->processIdentifier) : std::nullopt;
    if (selectAll) {
        simulateKeystroke(keyCodeA, platform::KeyEventFlags::command, targetPid);
        co_await pause(selectAllToRead);
    }
    // A selection found in the tree ends the copy before the pasteboard is touched, so there is
    // nothing to restore on this path.
    if (auto selected = getSelectedText(targetPid))
        co_return *selected;

    auto saved = savePasteboard();
    // Noted before Command-C so that no change is missed. Comparing counts instead of texts also
    // notices a copy of the same text that was there before.
    auto notedChangeCount = m_environment.pasteboard->changeCount();
    try {
        simulateKeystroke(keyCodeC, platform::KeyEventFlags::command, targetPid);
    } catch (...) {
        restorePasteboard(saved);
        throw;
    }
    for (int check = 0; check < copyPollChecks; ++check) {
        co_await pause(copyPollInterval);
        if (m_environment.pasteboard->changeCount() == notedChangeCount)
            continue;
        // A change without text, such as a copied image, does not end the wait; later checks may
        // still find a string. Text seen at the third check returns after about 150 ms.
        if (auto copied = m_environment.pasteboard->string()) {
            restorePasteboard(saved);
            co_return *copied;
        }
    }
    // Needed on a timeout too, since the target may have replaced the user's contents with
    // something that is not text.
    restorePasteboard(saved);
    throw AccessibilityError::copyTimedOut();
}

bool AccessibilityService::isFresh(const PreparedCopy& prepared) const
{
    // The age counts from the start of the read, not its end, and the limit is inclusive: 15.0 s
    // is fresh, 15.1 s is not.
    return m_environment.clock->date().timeIntervalSince(prepared.startedAt) <= preparedCopyWindowSeconds;
}

void AccessibilityService::prepareFrontmostSelectionForCopy()
{
    assert(isOnMainLoop());
    auto application = m_environment.workspace->frontmostApplication();
    // With this product in front, the earlier remembered target and prepared read stay as they
    // are.
    if (!application || isOrvekApplication(*application))
        return;
    m_rememberedCopyTargetPid = application->processIdentifier;
    std::optional<platform::Task<std::optional<std::string>>> earlier;
    if (m_preparedCopy && isFresh(*m_preparedCopy))
        earlier = m_preparedCopy->task;

    auto read = [weakSelf = weak_from_this(), earlier, application]() -> Awaitable<std::optional<std::string>> {
        // Waiting for the earlier read keeps two reads from saving and restoring the pasteboard
        // across each other. Its text wins: a second call within the window sends no Command-C if
        // the first read found something.
        if (earlier) {
            auto text = co_await earlier->value();
            if (text)
                co_return text;
        }
        // Locked only after that wait, so a waiting read does not keep the service alive.
        auto self = weakSelf.lock();
        if (!self)
            co_return std::nullopt;
        // Errors become an empty result; copy() then reads directly and reports its own error to
        // its caller. Select All is off because preparing must not change the user's selection.
        try {
            co_return co_await self->copyFromApplication(application, false);
        } catch (...) {
            co_return std::nullopt;
        }
    };
    auto startedAt = m_environment.clock->date();
    auto task = platform::Task<std::optional<std::string>>::spawn(platform::mainExecutor(), std::move(read));
    m_preparedCopy = PreparedCopy { startedAt, std::move(task) };
}

Awaitable<std::string> AccessibilityService::copy(bool selectAll)
{
    assert(isOnMainLoop());
    // Taken out at once, so a prepared read serves at most one copy(), and a stale one is dropped.
    auto prepared = std::exchange(m_preparedCopy, std::nullopt);
    if (prepared && isFresh(*prepared)) {
        // The prepared read saw the selection without Select All; selectAll is not applied to it.
        auto text = co_await prepared->task.value();
        if (text) {
            m_rememberedCopyTargetPid.reset();
            co_return *text;
        }
    }
    // Chosen before the reset below, because copyTargetApplication() reads the remembered process
    // ID. The reset limits that target to a single copy.
    auto application = copyTargetApplication();
    m_rememberedCopyTargetPid.reset();
    co_return co_await copyFromApplication(application, selectAll);
}

} // namespace orvek
