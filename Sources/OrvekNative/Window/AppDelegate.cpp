#include "OrvekNative/Window/AppDelegate.h"

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "Platform/Async/Executors.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/UI/Panel.h"

#include <vector>

namespace orvek {

AppDelegate::AppDelegate(std::shared_ptr<platform::ApplicationWindows> windows, std::function<std::string()> displayName)
    : m_windows(std::move(windows))
    , m_displayName(std::move(displayName))
{
    if (!m_displayName) {
        m_displayName = [] { return AppIdentity::from(platform::Bundle::main()).displayName; };
    }
}

bool AppDelegate::applicationShouldHandleReopen(bool)
{
    if (m_windows) {
        for (const auto& window : m_windows->windows()) {
            if (window->title() == m_displayName()) {
                window->makeKeyAndOrderFront();
            }
        }
    }
    // Activating the application: on X11 ordering our own windows front is all an application may
    // do; the window manager decides about focus beyond that.
    return true;
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    auto known = model.lock();
    if (!known) {
        return TerminateReply::now;
    }
    if (!known->recording && !known->busy && known->movieTasks.empty()) {
        return TerminateReply::now;
    }
    if (known->recording) {
        m_termination = platform::Task<void>::spawn(platform::mainExecutor(),
            finishBeforeTermination(weak_from_this(), known, /*stopRecording=*/true));
        return TerminateReply::later;
    }
    if (known->busy) {
        known->setMessage(busyQuitMessage);
        return TerminateReply::cancel;
    }
    m_termination = platform::Task<void>::spawn(
        platform::mainExecutor(), finishBeforeTermination(weak_from_this(), known, /*stopRecording=*/false));
    return TerminateReply::later;
}

platform::Awaitable<void> AppDelegate::finishBeforeTermination(
    std::weak_ptr<AppDelegate> delegate, std::shared_ptr<AppModel> model, bool stopRecording)
{
    if (stopRecording) {
        co_await model->stop();
    }
    // The tasks present now, copied: an awaited task removes its own entry when it ends.
    std::vector<platform::Task<void>> pending;
    for (const auto& [id, task] : model->movieTasks) {
        pending.push_back(task);
    }
    for (const auto& task : pending) {
        try {
            co_await task.value();
        } catch (const std::exception&) {
            // Movie tasks never fail; a cancelled one has ended all the same.
        }
    }
    if (auto alive = delegate.lock(); alive && alive->replyToApplicationShouldTerminate) {
        alive->replyToApplicationShouldTerminate(true);
    }
}

} // namespace orvek
