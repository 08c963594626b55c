// The Electron host's settings, shortcut, update and shutdown methods: navigation to the settings,
// the user's settings, the global shortcuts, the result notice, the update flow and the end of the
// back end. None of them throws; a refusal is the reply false.

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Bridge/ElectronHost.h"
#include "OrvekNative/Bridge/FrontEndRequests.h"

namespace orvek {

using platform::Json;

Json ElectronHost::handleSettings(const ElectronRequest&)
{
    pausePlayback();
    m_model->showSettings();
    m_model->sidebarOpen = true;
    return true;
}

Json ElectronHost::handleShowRecordingShortcutSettings(const ElectronRequest&)
{
    m_model->showRecordingShortcutSettings();
    m_model->sidebarOpen = true;
    return true;
}

Json ElectronHost::handleToggleSidebar(const ElectronRequest&)
{
    m_model->sidebarOpen = !m_model->sidebarOpen.get();
    return true;
}

Json ElectronHost::handleShortcutEditing(const ElectronRequest& request)
{
    const bool editing = request.boolean().value_or(false);
    if (auto controller = m_model->shortcutController) {
        // The controller outlives no host it reports to: the callback holds the host weakly.
        std::weak_ptr<ElectronHost> weak = weak_from_this();
        controller->setEditing(editing, [weak](const Json& event) {
            if (auto host = weak.lock()) {
                host->emit("shortcut-native", event);
            }
        });
    }
    return true;
}

Json ElectronHost::handleShortcut(const ElectronRequest& request)
{
    auto detail = replaceShortcut(*m_model, request.value().value_or(Json()));
    if (!detail) {
        return false;
    }
    emit("shortcut-result", *detail);
    return true;
}

Json ElectronHost::handleChooseSaveFolder(const ElectronRequest&)
{
    m_model->chooseSaveFolder();
    return true;
}

Json ElectronHost::handleSetting(const ElectronRequest& request)
{
    auto key = request.string("key");
    // The appearance may change at any time, a recording included.
    if (key == "appearance") {
        auto value = request.string("value");
        if (!value || !isAppearanceChoice(*value)) {
            return false;
        }
        (void)m_model->setAppearance(*value, false);
        return true;
    }
    if (m_model->recording.get() || m_model->busy.get() || !key) {
        return false;
    }
    return applySetting(*m_model, *key, request.member("value"));
}

Json ElectronHost::handleAIAvailable(const ElectronRequest& request)
{
    m_model->setAIAvailable(request.boolean().value_or(false));
    return true;
}

Json ElectronHost::handleDismissNotice(const ElectronRequest&)
{
    m_model->noticeMessage = "";
    return true;
}

Json ElectronHost::handleOpenResult(const ElectronRequest&)
{
    m_model->openCompletedResult();
    return true;
}

Json ElectronHost::handleDismiss(const ElectronRequest&)
{
    m_model->dismissResult();
    return true;
}

Json ElectronHost::handleCheckForUpdates(const ElectronRequest&)
{
    m_model->checkForUpdates();
    return true;
}

Json ElectronHost::handleOpenUpdateDownload(const ElectronRequest&)
{
    m_model->openUpdateDownload();
    return true;
}

Json ElectronHost::handleRefreshShortcuts(const ElectronRequest&)
{
    if (m_model->shortcutController) {
        m_model->shortcutController->retryMonitors();
    }
    return true;
}

Json ElectronHost::handleEnableModifierShortcuts(const ElectronRequest&)
{
    if (m_model->shortcutController) {
        m_model->shortcutController->enableModifierShortcuts();
    }
    return true;
}

platform::Awaitable<Json> ElectronHost::handleRefreshServices(ElectronRequest)
{
    if (m_model->shortcutController) {
        m_model->shortcutController->retryMonitors();
    }
    auto model = m_model;
    co_await model->refreshServices();
    co_return true;
}

Json ElectronHost::handleTrackUpdateRequested(const ElectronRequest&)
{
    m_model->track(ProductEvent::updateRequested);
    return true;
}

Json ElectronHost::handleTrackUpdateFailed(const ElectronRequest&)
{
    m_model->track(ProductEvent::updateFailed);
    return true;
}

Json ElectronHost::handlePrepareForInstall(const ElectronRequest&)
{
    // Refused while anything runs; nothing is cancelled then.
    if (m_model->recording.get() || m_model->busy.get() || m_model->finishingMovies() || m_model->processing()) {
        return false;
    }
    m_model->prepareForHostShutdown();
    return true;
}

platform::Awaitable<Json> ElectronHost::handleShutdown(ElectronRequest)
{
    // In the process the shutdown ends it, so this reply is written only when a shutdown had
    // already begun (which returns at once).
    auto self = shared_from_this();
    co_await self->shutdown();
    co_return true;
}

} // namespace orvek
