#pragma once

// Moves text between this product and the application in front.
//
// paste() puts a text on the general pasteboard and sends Command-V to the frontmost application
// (or, when this process itself is in front, inserts it into the focused text view of its key
// panel); copy() reads the frontmost application's selection, through the accessibility tree when
// it answers and else by sending Command-C and watching the pasteboard. Around both, the user's
// pasteboard (every item with all its types) is saved and put back: after a copy at once, after a
// paste 300 ms later (a second paste within that time cancels the first restore and puts back
// what that restore would have, the user's contents, not the first pasted text). prepareFrontmostSelectionForCopy() starts reading the selection while
// the target is still in front; a copy() within 15 s collects that read.
//
// When the text cannot be put on the pasteboard or Command-V cannot be sent, paste() puts the
// user's saved pasteboard back before it throws, so a failed paste never costs the user their
// clipboard. A paste or copy onto an empty pasteboard leaves the pasted or copied text there.
//
// Keystrokes need the process's accessibility trust; the paste into this process does not. The
// key-down to key-up pause blocks the main thread for 50 ms per key; the other waits (100 ms,
// 50 ms polls, 300 ms) are suspensions during which other main-loop work runs.
//
// Errors: AccessibilityError (accessibilityPermissionDenied, keystrokeSimulationFailed,
// clipboardWriteFailed, copyTimedOut). Nothing is logged.
//
// Executor: the main loop. Make it with create(); call every member on the main loop (the
// coroutines are awaited there). Its tasks (the pending restore, the prepared read) run on the main
// loop too; the prepared read holds the service weakly and yields nothing once it is gone.

#include "DictationCore/Facade/AccessibilityEnvironment.h"
#include "Platform/Async/Forward.h"
#include "Platform/Async/Task.h"
#include "Platform/Time/Date.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class AccessibilityService final : public std::enable_shared_from_this<AccessibilityService> {
public:
    // Key codes of the keystrokes the service sends, each with the Command flag.
    static constexpr std::uint16_t keyCodeV = 9;
    static constexpr std::uint16_t keyCodeC = 8;
    static constexpr std::uint16_t keyCodeA = 0;

    // A selection read started ahead of copy().
    struct PreparedCopy {
        platform::Date startedAt;
        platform::Task<std::optional<std::string>> task;
    };

    // One saved pasteboard item: every type whose data could be read, with that data.
    using SavedPasteboard = std::vector<platform::PasteboardItem>;

    [[nodiscard]] static std::shared_ptr<AccessibilityService> create(AccessibilityEnvironment environment);

    platform::Awaitable<void> paste(std::string text);
    platform::Awaitable<std::string> copy(bool selectAll);
    void prepareFrontmostSelectionForCopy();
    // Clears the pasteboard and puts `text` there as plain text; clipboardWriteFailed when refused.
    void setClipboardContent(const std::string& text);

    [[nodiscard]] std::optional<std::int32_t> rememberedCopyTargetPid() const { return m_rememberedCopyTargetPid; }
    void setRememberedCopyTargetPid(std::optional<std::int32_t> pid) { m_rememberedCopyTargetPid = pid; }
    [[nodiscard]] bool hasPendingRestore() const { return m_restoreTask && !m_restoreTask->isFinished(); }

    [[nodiscard]] const AccessibilityEnvironment& environment() const { return m_environment; }

    // Whether `application` is one of this product's: its bundle identifier is
    // "com.mivoscorp.orvek", "com.mivoscorp.orvek.dev" or "local.quenby", or begins with
    // "local.quenby.".
    [[nodiscard]] static bool isOrvekApplication(const platform::RunningApplication& application);

private:
    explicit AccessibilityService(AccessibilityEnvironment environment);

    platform::Awaitable<std::string> copyFromApplication(
        std::optional<platform::RunningApplication> application, bool selectAll);
    [[nodiscard]] std::optional<platform::RunningApplication> copyTargetApplication() const;
    [[nodiscard]] std::optional<std::string> getSelectedText(std::optional<std::int32_t> targetPid) const;
    void simulateKeystroke(std::uint16_t keyCode, std::uint64_t flags, std::optional<std::int32_t> targetPid);
    [[nodiscard]] SavedPasteboard savePasteboard() const;
    void restorePasteboard(const SavedPasteboard& saved);
    void scheduleClipboardRestore(SavedPasteboard saved);
    // Inserts `text` in place of the selection of the key panel's first responder, when that is a
    // text input client.
    void insertIntoOwnFocusedText(const std::string& text);
    // A wait whose cancellation only ends it early.
    platform::Awaitable<void> pause(std::chrono::nanoseconds duration) const;
    // Whether the prepared read began at most 15 s ago.
    [[nodiscard]] bool isFresh(const PreparedCopy& prepared) const;

    AccessibilityEnvironment m_environment;
    std::optional<platform::Task<void>> m_restoreTask;
    // What the pending restore puts back (the user's contents before the paste).
    std::optional<SavedPasteboard> m_pendingRestore;
    std::optional<std::int32_t> m_rememberedCopyTargetPid;
    std::optional<PreparedCopy> m_preparedCopy;
};

} // namespace orvek
