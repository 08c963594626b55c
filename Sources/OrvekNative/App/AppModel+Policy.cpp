// The model's ties to the product services and the first-run flow: the policy refresh and update
// commands, the legal acceptance that creates the product services, the first-launch, onboarding
// and activity analytics, the relaunch after a permission grant, and bringing the main window or
// the settings forward.

#include "OrvekNative/App/AppModel.h"

#include "OrvekNative/Services/AppServices.h"
#include "OrvekNative/Services/LegalAcceptance.h"
#include "OrvekNative/Services/ProductAnalytics.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/UI/Panel.h"

#include <fcntl.h>
#include <unistd.h>

namespace orvek {

// Fallback used by showMainWindow when no showWindows dependency is set. Windows are matched by
// exact title and each match is restored and raised; with a null list or no match nothing happens.
void AppModel::showApplicationWindows(platform::ApplicationWindows* windows, const std::string& title)
{
    if (!windows) {
        return;
    }
    for (const auto& panel : windows->windows()) {
        if (panel->title() == title) {
            panel->deminiaturize();
            panel->makeKeyAndOrderFront();
        }
    }
}

platform::Awaitable<void> AppModel::refreshServices()
{
    auto self = shared_from_this();
    if (!appServices) {
        co_return;
    }
    // The wait below runs on a local copy, and self holds the model, so neither depends on what
    // happens to the appServices member meanwhile.
    auto services = appServices;
    co_await services->refresh(true);
}

void AppModel::checkForUpdates()
{
    if (appServices) {
        appServices->checkForUpdates();
    }
}

void AppModel::openUpdateDownload()
{
    if (appServices) {
        appServices->openUpdateDownload();
    }
}

void AppModel::acceptLegal(std::string_view version)
{
    if (legalAccepted) {
        return;
    }
    // A refused acceptance changes nothing here: legalAccepted stays false, so a later call can
    // try again.
    if (!LegalAcceptance::accept(version, *m_dependencies.preferences, m_dependencies.clock->date())) {
        return;
    }
    legalAccepted = true;
    // Services are created here only if they were asked for before acceptance. The settings
    // snapshot and any pending first launch are then tracked ahead of the consent event below.
    if (servicesRequested && !appServices) {
        createServices();
        track(ProductEvent::settingsSnapshot, analyticsSettings());
        trackFirstLaunchIfPending();
    }
    track(ProductEvent::consentAccepted);
    // This must come after legalAccepted is set, because schedulePreparationAfterPermissions
    // returns at once without it.
    schedulePreparationAfterPermissions();
}

void AppModel::trackOnboardingCompleted()
{
    auto& preferences = *m_dependencies.preferences;
    // The event is recorded once per preferences store. Without analytics the key is left unset
    // too, so a later call can still report the completion.
    if (preferences.boolean(onboardingRecordedKey) == true || !productAnalytics()) {
        return;
    }
    track(ProductEvent::onboardingCompleted);
    preferences.setBoolean(onboardingRecordedKey, true);
}

void AppModel::trackActivity(const std::string& source)
{
    if (auto* analytics = productAnalytics()) {
        analytics->active(source, m_dependencies.clock->date());
    }
}

void AppModel::restartForPermissions()
{
    // The relaunch ends this process, so it is refused while a recording, other busy work or a
    // movie task would be cut short.
    if (recording || busy || !movieTasks.empty()) {
        return;
    }
    // When the host takes the event, the restart is its job and no helper is started.
    if (raiseHostEvent("restart")) {
        return;
    }
    const auto identity = AppIdentity::from(mainBundle());
    const auto helper = identity.bundleURL / relaunchHelperPath;
    // The helper outlives this process: it reads nothing, so its input is the null device rather
    // than whatever terminal this process was started from.
    int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::unique_ptr<platform::SpawnedProcess> started;
    if (input >= 0) {
        started = platform::SpawnedProcess::spawn(
            helper, { "--relaunch", std::to_string(::getpid()), identity.bundleURL.string() }, input);
        ::close(input);
    }
    // Covers both a null device that did not open and a helper that did not spawn. The app keeps
    // running and asks the user to reopen it by hand.
    if (!started) {
        logger().error("The relaunch helper could not be started.");
        setMessage("Please quit and reopen " + identity.displayName + " to finish enabling permissions.");
        return;
    }
    relaunchHelper = std::move(started);
    // Termination comes only after the helper is running and held in relaunchHelper; without a
    // terminate dependency, stopping the main loop takes its place.
    if (m_dependencies.terminate) {
        m_dependencies.terminate();
    } else {
        platform::MainLoop::shared().stop();
    }
}

void AppModel::showMainWindow()
{
    if (raiseHostEvent("showMain")) {
        return;
    }
    const auto title = AppIdentity::from(mainBundle()).displayName;
    if (m_dependencies.showWindows) {
        m_dependencies.showWindows(title);
    } else {
        showApplicationWindows(m_windows.get(), title);
    }
}

void AppModel::showSettings()
{
    // Tracked only on the change from hidden to shown; a repeated request still clears
    // shortcutSettingsRequest and brings the window forward.
    if (!showingSettings) {
        track(ProductEvent::settingsOpened);
    }
    shortcutSettingsRequest = "";
    showingSettings = true;
    showMainWindow();
}

} // namespace orvek
