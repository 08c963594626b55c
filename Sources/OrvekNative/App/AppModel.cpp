#include "OrvekNative/App/AppModel.h"

#include "CaptureCore/Services/AppVersion.h"
#include "OrvekNative/Services/AppServices.h"
#include "OrvekNative/Services/ProductAnalytics.h"
#include "OrvekNative/AI/AIPrivateCredential.h"
#include "Platform/Async/Executors.h"
#include "Platform/Files/UserDirectories.h"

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
    return std::shared_ptr<AppModel>(new AppModel(std::move(dependencies)));
}

AppModel::AppModel(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
    , m_aiOptions(AIOptions::defaultSettings())
{
    assert(m_dependencies.store && m_dependencies.preferences);
    if (!m_dependencies.clock) {
        m_dependencies.clock = platform::defaultClock();
    }
    // The stored options are JSON data; anything else, or data that does not decode, gives the
    // default settings.
    if (auto data = m_dependencies.preferences->data(aiOptionsKey)) {
        try {
            m_aiOptions = platform::decodeJson<AIOptions>(platform::parseJson(*data));
        } catch (const std::exception&) {
            m_aiOptions = AIOptions::defaultSettings();
        }
    }
}

AppModel::~AppModel() = default;

void AppModel::setMessage(std::string text)
{
    m_message = std::move(text);
    if (onMessage) {
        onMessage(m_message);
    }
    sendChange();
}

void AppModel::setAIOptions(AIOptions options)
{
    m_aiOptions = options;
    std::string json = platform::writeJson(toJSON(options));
    m_dependencies.preferences->setData(aiOptionsKey, std::vector<std::uint8_t>(json.begin(), json.end()));
    sendChange();
}

void AppModel::addObserver(std::function<void()> observer)
{
    m_observers.push_back(std::move(observer));
}

void AppModel::sendChange()
{
    // An observer may add another one while it runs: call a copy.
    auto observers = m_observers;
    for (const auto& observer : observers) {
        observer();
    }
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
    if (auto* analytics = productAnalytics()) {
        analytics->capture(event, parameters, m_dependencies.clock->date());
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
    sendChange();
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
    sendChange();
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
