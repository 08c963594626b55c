#include "OrvekNative/App/AppModel.h"

#include "CaptureCore/Services/AppVersion.h"
#include "OrvekNative/Services/AppServices.h"
#include "OrvekNative/Services/ProductAnalytics.h"
#include "OrvekNative/AI/AIPrivateCredential.h"
#include "Platform/Async/Executors.h"
#include "Platform/Files/UserDirectories.h"

#include "CaptureCore/Session/HistoryPresentation.h"
#include "NativePermissionBridge/NativePermissionBridge.h"
#include "OrvekNative/Services/LegalAcceptance.h"
#include "OrvekNative/Shell/MicrophoneRecoveryController.h"
#include "Platform/Pasteboard/Pasteboard.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace orvek {

AppModel::Dependencies AppModel::Dependencies::standard(std::shared_ptr<SessionStore> store,
    std::shared_ptr<platform::PreferencesStore> preferences, std::vector<std::string> arguments)
{
    Dependencies dependencies;
    dependencies.store = std::move(store);
    dependencies.preferences = std::move(preferences);
    dependencies.clock = platform::defaultClock();
    dependencies.arguments = std::move(arguments);
    dependencies.credentialURL = AIPrivateCredential::defaultURL(platform::SystemUserDirectories::shared());
    return dependencies;
}

std::shared_ptr<AppModel> AppModel::create(Dependencies dependencies)
{
    auto model = std::shared_ptr<AppModel>(new AppModel(std::move(dependencies)));
    model->microphoneRecovery = std::make_shared<MicrophoneRecoveryController>(model);
    return model;
}

namespace {

// The stored JSON data of a setting decoded, or nothing when it is absent, not data or does not
// decode.
template <class Value>
std::optional<Value> storedSetting(const platform::PreferencesStore& preferences, std::string_view key)
{
    auto data = preferences.data(key);
    if (!data) {
        return std::nullopt;
    }
    try {
        return platform::decodeJson<Value>(platform::parseJson(*data));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

AppModel::DocumentsAccess bridgeDocumentsAccess()
{
    if (QZDocumentsAccessGranted()) {
        return AppModel::DocumentsAccess::granted;
    }
    return QZDocumentsAccessDenied() ? AppModel::DocumentsAccess::denied : AppModel::DocumentsAccess::unknown;
}

void bridgeDocumentsRequest(std::function<void(bool)> completion)
{
    // The bridge runs the completion exactly once, on the main loop: the heap copy is freed there.
    auto* context = new std::function<void(bool)>(std::move(completion));
    QZRequestDocumentsAccess(
        [](void* opaque, bool granted) {
            std::unique_ptr<std::function<void(bool)>> owned(static_cast<std::function<void(bool)>*>(opaque));
            if (*owned) {
                (*owned)(granted);
            }
        },
        context);
}

} // namespace

AppModel::AppModel(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
    , m_aiOptions(AIOptions::defaultSettings())
{
    assert(m_dependencies.store && m_dependencies.preferences);
    if (!m_dependencies.clock) {
        m_dependencies.clock = platform::defaultClock();
    }
    const auto& preferences = *m_dependencies.preferences;
    legalAccepted = LegalAcceptance::isAccepted(preferences, m_dependencies.clock->date());
    m_options = storedSetting<CaptureOptions>(preferences, captureOptionsKey).value_or(CaptureOptions {});
    m_showStrokeNumbers = preferences.boolean(showStrokeNumbersKey).value_or(true);
    m_aiOptions = storedSetting<AIOptions>(preferences, aiOptionsKey).value_or(AIOptions::defaultSettings());
    m_aiAvailable = !electronMode();
    if (auto days = preferences.integer(retentionDaysKey); days && *days >= 0) {
        m_retentionDays = *days;
    }

    resultPasteboard = m_dependencies.resultPasteboard ? m_dependencies.resultPasteboard : platform::generalPasteboard();
    documentsAccess = m_dependencies.documentsAccess ? m_dependencies.documentsAccess : bridgeDocumentsAccess;
    requestDocumentsAccess
        = m_dependencies.requestDocumentsAccess ? m_dependencies.requestDocumentsAccess : bridgeDocumentsRequest;
    const platform::UserDirectories& directories
        = m_dependencies.directories ? *m_dependencies.directories : platform::SystemUserDirectories::shared();
    documentsDirectory = directories.documentsDirectory();

    microphoneMeter = std::make_shared<MicrophoneMeter>();
    microphone = m_dependencies.microphone;
    screen = m_dependencies.screen;
    writer = m_dependencies.writer;
    gestureFeedback = m_dependencies.gestureFeedback;
    shortcutController = ShortcutController::create(m_dependencies.preferences, {}, m_dependencies.shortcuts);
}

AppModel::~AppModel() = default;

const OrvekDiagnosticLogger& AppModel::logger()
{
    static const OrvekDiagnosticLogger appModelLogger("ai.orvek.diagnostics", "AppModel");
    return appModelLogger;
}

bool AppModel::isTransientMessage(std::string_view text)
{
    static constexpr std::array<std::string_view, 6> confirmations { "Captured ", "Highlight saved",
        "Recording canceled.", "Copied ", "Transcript updated.", "Screenshot added." };
    return std::ranges::any_of(confirmations, [text](std::string_view prefix) { return text.starts_with(prefix); });
}

void AppModel::setMessage(std::string text)
{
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

bool AppModel::electronMode() const
{
    return std::ranges::find(m_dependencies.arguments, std::string_view(electronHelperArgument))
        != m_dependencies.arguments.end();
}

bool AppModel::raiseHostEvent(const std::string& event, const platform::Json& payload)
{
    if (!electronMode()) {
        return false;
    }
    if (hostEvent) {
        hostEvent(event, payload);
    }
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
    if (!appServices) {
        return;
    }
    auto sent = event == ProductEvent::recordingStarted ? analyticsSettings() : parameters;
    if (auto* analytics = productAnalytics()) {
        analytics->capture(event, sent, m_dependencies.clock->date());
    }
}

void AppModel::reload()
{
    std::vector<Session> loaded;
    try {
        loaded = m_dependencies.store->load();
    } catch (const std::exception&) {
        return;
    }
    platform::Date now = m_dependencies.clock->date();
    std::vector<Session> kept;
    for (auto& session : loaded) {
        if (session.expiresAt() > now) {
            kept.push_back(std::move(session));
            continue;
        }
        cancelProcessing(session.id);
        try {
            m_dependencies.store->delete_(session.id);
        } catch (const std::exception&) {
            // The store keeps the deletion pending; its next sweep finishes it.
        }
    }
    sessions = std::move(kept);
}

platform::Awaitable<void> AppModel::stop()
{
    auto self = shared_from_this();
    if (!recording) {
        co_return;
    }
    if (onStop) {
        auto hook = onStop;
        co_await hook();
    }
    recording = false;
}

void AppModel::prepareForHostShutdown()
{
    hostPreparingToQuit = true;
    std::vector<platform::UUID> running;
    for (const auto& [sessionID, task] : processingTasks) {
        running.push_back(sessionID);
    }
    for (const auto& sessionID : running) {
        cancelProcessing(sessionID);
    }
}

void AppModel::cancelProcessing(const platform::UUID& sessionID)
{
    if (auto found = processingTasks.find(sessionID); found != processingTasks.end()) {
        found->second.cancel();
    }
    if (aiSessionID == sessionID && aiTask) {
        aiTask.cancel();
    }
}

void AppModel::applyServicePolicy(const AppServicePolicy& policy, const std::string& currentVersion)
{
    // A version that does not parse counts as 0.0.0.
    auto parsed = [](const std::string& text) { return AppVersion::parse(text).value_or(AppVersion {}); };
    updateMinimumVersion = policy.minimumVersion;
    updateTargetVersion = parsed(policy.latestVersion) < parsed(policy.minimumVersion) ? policy.minimumVersion
                                                                                        : policy.latestVersion;
    updateAvailable = policy.updateAvailable(currentVersion);
    automaticUpdatesEnabled = policy.automaticUpdatesEnabled;
    updateRequired = policy.requiresUpdate(currentVersion);
    recordingBlocked = policy.blocksRecording(currentVersion);
    if (recordingBlocked) {
        if (!policy.message.empty()) {
            serviceNotice = policy.message;
        } else if (updateRequired) {
            serviceNotice = "Update the app to start a new session.";
        } else {
            serviceNotice = "New sessions are temporarily unavailable.";
        }
    } else {
        serviceNotice = updateAvailable ? "An app update is available." : "";
    }
}

} // namespace orvek
