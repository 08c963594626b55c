/*
 * Provides the base operations of the model: posting messages, notifying observers, gating
 * recordings, sending analytics, cancelling a session's work and turning a service policy into
 * state. The policy step stores recordingBlocked and updateRequired, which the gates read later,
 * so those two answers are as old as the last applied policy. The policyAccessCheck callback is
 * instead asked anew at each gate that reaches it. Cancelling and admission meet in
 * processingTasks: once its last entry is gone, processing no longer holds back a new recording.
 */
#include "OrvekNative/App/AppModel.h"

#include "CaptureCore/Services/AppVersion.h"
#include "CaptureCore/Session/HistoryPresentation.h"
#include "OrvekNative/Services/AppServices.h"
#include "OrvekNative/Services/ProductAnalytics.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace orvek {

const OrvekDiagnosticLogger& AppModel::logger()
{
    static const OrvekDiagnosticLogger appModelLogger("ai.orvek.diagnostics", "AppModel");
    return appModelLogger;
}

bool AppModel::isTransientMessage(std::string_view text)
{
    // Trailing spaces matter: "Copied to clipboard." matches "Copied ", while "Copied. Paste into
    // your AI chat." does not, because a period follows the word.
    static constexpr std::array<std::string_view, 6> confirmations { "Captured ", "Highlight saved",
        "Recording canceled.", "Copied ", "Transcript updated.", "Screenshot added." };
    return std::ranges::any_of(confirmations, [text](std::string_view prefix) { return text.starts_with(prefix); });
}

void AppModel::setMessage(std::string text)
{
    // Storing and notifying come before the filter, so empty and transient texts reach observers
    // too. A lasting message notifies a second time when noticeMessage is assigned.
    m_message = std::move(text);
    sendChange();
    if (hostPreparingToQuit || m_message.empty() || isTransientMessage(m_message)) {
        return;
    }
    noticeMessage = m_message;
}

void AppModel::addObserver(std::function<void()> observer)
{
    m_changes.addObserver(std::move(observer));
}

void AppModel::sendChange()
{
    m_changes.send();
}

bool AppModel::hasArgument(std::string_view argument) const
{
    // Compares whole arguments, so "--electron-helper=1" would not count as "--electron-helper".
    return std::ranges::find(m_dependencies.arguments, argument) != m_dependencies.arguments.end();
}

bool AppModel::electronMode() const
{
    return hasArgument(electronHelperArgument);
}

bool AppModel::raiseHostEvent(const std::string& event, const platform::Json& payload)
{
    if (!electronMode()) {
        return false;
    }
    if (hostEvent) {
        hostEvent(event, payload);
    }
    // True even when no sink was installed and the event went nowhere; the answer reports the
    // mode, not delivery.
    return true;
}

bool AppModel::canStartRecording()
{
    if (!legalAccepted || themeSetupRequired || recordingBlocked) {
        return false;
    }
    if (policyAccessCheck && policyAccessCheck()) {
        return false;
    }
    // Movie tasks live in movieTasks and do not hold a recording back here.
    return processingTasks.empty();
}

std::optional<platform::UUID> AppModel::activeSessionID() const
{
    return active ? std::optional(active->id) : std::nullopt;
}

bool AppModel::showsLiveSession() const
{
    return HistoryPresentation::showsLive(recording, busy, activeSessionID(), selection);
}

bool AppModel::policyAccessBlocked()
{
    return policyAccessCheck ? policyAccessCheck() : false;
}

bool AppModel::applicationBlocked()
{
    return policyAccessBlocked() || updateRequired;
}

ProductAnalytics* AppModel::productAnalytics() const
{
    return appServices ? appServices->analytics().get() : nullptr;
}

void AppModel::track(ProductEvent event, const AnalyticsPayload::Parameters& parameters)
{
    // Leaving here also spares building the settings snapshot while no services exist.
    if (!appServices) {
        return;
    }
    auto sent = event == ProductEvent::recordingStarted ? analyticsSettings() : parameters;
    if (auto* analytics = productAnalytics()) {
        analytics->capture(event, sent, m_dependencies.clock->date());
    }
}

void AppModel::cancelProcessing(const platform::UUID& sessionID)
{
    if (auto found = processingTasks.find(sessionID); found != processingTasks.end()) {
        // Keep a handle of its own, since the erase destroys the map's entry and invalidates the
        // iterator. By the time the task is cancelled, the session no longer counts as processing.
        auto task = found->second;
        processingTasks.erase(found);
        task.cancel();
    }
    processingStates.mutate([&](auto& states) { states.erase(sessionID); });
    processingPreparations.erase(sessionID);
    if (aiSessionID == sessionID && aiTask) {
        aiTask.cancel();
    }
}

void AppModel::applyServicePolicy(const AppServicePolicy& policy, const std::string& currentVersion)
{
    // A version that does not parse counts as 0.0.0.
    auto parsed = [](const std::string& text) { return AppVersion::parse(text).value_or(AppVersion {}); };
    updateMinimumVersion = policy.minimumVersion;
    // The target never falls below the minimum: latest 1.2.0 with minimum 1.4.0 gives 1.4.0. Equal
    // versions keep the latest text.
    updateTargetVersion = parsed(policy.latestVersion) < parsed(policy.minimumVersion) ? policy.minimumVersion
                                                                                        : policy.latestVersion;
    updateAvailable = policy.updateAvailable(currentVersion);
    automaticUpdatesEnabled = policy.automaticUpdatesEnabled;
    updateRequired = policy.requiresUpdate(currentVersion);
    recordingBlocked = policy.blocksRecording(currentVersion);
    if (recordingBlocked) {
        // The policy's own message comes first, then the update hint, then the general text. It is
        // used only while recording is blocked.
        if (!policy.message.empty()) {
            serviceNotice = policy.message;
        } else if (updateRequired) {
            serviceNotice = "Update the app to start a new session.";
        } else {
            serviceNotice = "New sessions are temporarily unavailable.";
        }
    } else {
        // An empty text withdraws a notice left by an earlier policy.
        serviceNotice = updateAvailable ? "An app update is available." : "";
    }
}

} // namespace orvek
