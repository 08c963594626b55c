#pragma once

// The window application's delegate: whether, and when, the application may quit, and what a
// reopen of the running application does.
//
// Quit (applicationShouldTerminate()), first rule that applies:
//   1. no model known yet (the main window was never shown): now;
//   2. not recording, not busy and no movie task: now;
//   3. recording: later. A main-loop task awaits AppModel::stop(), then the movie tasks that exist
//      at that moment (among them the one the stop started), one after another in the map's
//      order, and then replies true through replyToApplicationShouldTerminate;
//   4. busy (and not recording): the model's message becomes busyQuitMessage; cancel. This holds
//      with movie tasks pending as well;
//   5. otherwise (movie tasks only): later, with a task that awaits the movie tasks that exist
//      when it starts, then replies true.
// No wait has a time limit: a long stop or movie export delays the quit for as long. Movie tasks
// started after the snapshot are not awaited. A "later" reply always ends with true: neither the
// stop nor a movie task can fail.
//
// Reopen (applicationShouldHandleReopen()): every window of the application titled with the
// display name is made key and ordered front (the presenter brings a minimised one back); it
// always answers true. On Linux there is no Dock icon to click, so nothing calls it while the
// application runs; it is kept for the window list rules and their tests.
//
// The delegate holds the model weakly: the scene stores it when the main window's root is shown;
// the delegate never creates or keeps it. Main loop only, like the tasks it starts.

#include "Platform/Async/Task.h"

#include <functional>
#include <memory>
#include <string>

namespace orvek {

class AppModel;

namespace platform {
class ApplicationWindows;
}

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    enum class TerminateReply { now, later, cancel };

    static constexpr const char* busyQuitMessage = "Please wait for the current operation to finish before quitting.";

    // `windows`: the application's windows (reopen); `displayName`: the title of the main window,
    // asked for again at each window (empty: the main bundle's identity).
    explicit AppDelegate(std::shared_ptr<platform::ApplicationWindows> windows,
        std::function<std::string()> displayName = {});

    std::weak_ptr<AppModel> model;
    // Told the answer of a quit that was answered `later` (always true). The application installs it.
    std::function<void(bool terminate)> replyToApplicationShouldTerminate;

    [[nodiscard]] bool applicationShouldHandleReopen(bool hasVisibleWindows);
    [[nodiscard]] TerminateReply applicationShouldTerminate();
    void applicationWillTerminate() { }

    // The task of the last quit answered `later` (empty before one).
    [[nodiscard]] const platform::Task<void>& terminationTask() const { return m_termination; }

private:
    [[nodiscard]] static platform::Awaitable<void> finishBeforeTermination(
        std::weak_ptr<AppDelegate> delegate, std::shared_ptr<AppModel> model, bool stopRecording);

    std::shared_ptr<platform::ApplicationWindows> m_windows;
    std::function<std::string()> m_displayName;
    platform::Task<void> m_termination;
};

} // namespace orvek
