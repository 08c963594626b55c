#pragma once

// The application model: the state every front end shows (status line, main message, per-session
// processing texts, switches) and the operations that act on it. It lives on the main loop: every
// member is read, written and called there, and the tasks it starts run there too.
//
// So far the model holds what the AI steps and the product services coordinator use; the
// recording workflow extends this class (it adds members, it does not replace it). Where a
// member belongs to that workflow (stop(), reload(), the rules for showing a message), it has
// the least body that the AI steps and the coordinator rely on, and a hook for tests.
//
// Published values are plain members. Whoever changes them sends the one change notification,
// sendChange(), after which every front end renders again.
//
// AI steps (AppModel+AI.cpp): processAI() runs the AI pipeline for a finished session as the
// model's single current AI run (aiOperation, aiSessionID, aiTask), shows its progress, refuses
// a result when the run was replaced or the stored session was deleted, expired or edited
// meanwhile (AIProcessingError::staleSession), and words failures for the user; retryAI() runs AI
// again on a saved session; recordAITiming() writes "ai-timing.json".
//
// Created with create() and shared: tasks and callbacks hold the model weakly where they must not
// keep it alive.

#include "CaptureCore/AI/AIOptions.h"
#include "CaptureCore/AI/AIProcessing.h"
#include "CaptureCore/AI/AIProvider.h"
#include "CaptureCore/Services/AnalyticsPayload.h"
#include "CaptureCore/Services/AppServicePolicy.h"
#include "CaptureCore/Services/ProductEvent.h"
#include "CaptureCore/Session/Session.h"
#include "CaptureCore/Session/SessionStore.h"
#include "OrvekNative/AI/AIBackendConfiguration.h"
#include "Platform/Async/Task.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Json/Json.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Process/Environment.h"
#include "Platform/Time/Clock.h"
#include "Platform/UUID/UUID.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class AppServices;
class ProductAnalytics;

class AppModel : public std::enable_shared_from_this<AppModel> {
public:
    // The address users write to when something keeps failing; ends the 24-hour policy message.
    static constexpr const char* supportEmail = "support@orvek.ai";
    // The preference key of the stored AI options (JSON data).
    static constexpr const char* aiOptionsKey = "aiOptions";
    static constexpr const char* readyPhase = "Ready to record";
    static constexpr const char* defaultServiceStatus = "Updates are unavailable in this version of Orvek.";
    // The name of the AI timing record in a session folder.
    static constexpr const char* aiTimingName = "ai-timing.json";

    // What the model is built from.
    struct Dependencies {
        std::shared_ptr<SessionStore> store;
        std::shared_ptr<platform::PreferencesStore> preferences;
        // Dates and durations; nullptr: the process clock.
        std::shared_ptr<platform::Clock> clock;
        // What the AI provider of a run is built from; nothing: the main bundle and the process
        // environment at the time of the run.
        std::optional<platform::Bundle> bundle;
        std::optional<platform::Environment> environment;
        std::vector<std::string> arguments; // the whole command line, executable path included
        std::optional<std::filesystem::path> credentialURL; // the developer credential file
        AIBackendConfiguration::Relay relay; // nullptr: the front end's relay

        // The running process's: process clock, main bundle, environment, the credential file's
        // fixed place.
        [[nodiscard]] static Dependencies standard(std::shared_ptr<SessionStore> store,
            std::shared_ptr<platform::PreferencesStore> preferences, std::vector<std::string> arguments);
    };

    [[nodiscard]] static std::shared_ptr<AppModel> create(Dependencies dependencies);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // Published values.
    std::string phase = readyPhase;
    std::map<platform::UUID, std::string> processingStates;
    bool busy = false;
    bool starting = false; // a recording is starting
    bool recording = false;
    bool themeSetupRequired = false;
    bool tutorialRequired = false;
    // Set by prepareForHostShutdown(): new recordings are refused from then on.
    bool hostPreparingToQuit = false;
    bool aiAvailable = true;
    bool legalAccepted = false;
    bool resultCopied = false;
    bool updateDownloadAvailable = false;
    std::string serviceStatus = defaultServiceStatus;
    // The service policy as applied by applyServicePolicy().
    std::string updateMinimumVersion = "0.0.0";
    std::string updateTargetVersion = "0.0.0";
    bool updateAvailable = false;
    bool automaticUpdatesEnabled = true;
    bool updateRequired = false;
    bool recordingBlocked = false;
    std::string serviceNotice;
    // The stored sessions, newest first, as reload() found them.
    std::vector<Session> sessions;

    // The main user message; setting it runs the rules for showing it (the onMessage hook).
    [[nodiscard]] const std::string& message() const { return m_message; }
    void setMessage(std::string text);
    std::function<void(const std::string&)> onMessage;

    // The user's AI options; every change is stored under aiOptionsKey.
    [[nodiscard]] const AIOptions& aiOptions() const { return m_aiOptions; }
    void setAIOptions(AIOptions options);

    // The one change notification.
    void addObserver(std::function<void()> observer);
    void sendChange();

    // The running tasks of post-recording processing and of movies, by session.
    std::map<platform::UUID, platform::Task<void>> processingTasks;
    std::map<platform::UUID, platform::Task<void>> movieTasks;

    // The current AI run (written only by the AI steps). aiTask is empty when none is current.
    std::optional<platform::UUID> aiOperation;
    std::optional<platform::UUID> aiSessionID;
    platform::Task<AIProcessing::Completed> aiTask;
    // A ready-made provider used for every run instead of building one (none in normal operation).
    std::shared_ptr<AIProvider> aiProvider;

    // Installed by the product services coordinator: true while the service policy has gone
    // unverified for too long.
    std::function<bool()> policyAccessCheck;
    // False while the check is absent, else its answer.
    [[nodiscard]] bool policyAccessBlocked();
    // policyAccessBlocked() or updateRequired.
    [[nodiscard]] bool applicationBlocked();

    // Installed by the front-end host: sends one host event with its payload.
    std::function<void(const std::string& event, const platform::Json& payload)> hostEvent;
    // Installed by the front-end host: publishes the front end's state at once (called after a new
    // recording presentation was published).
    std::function<void()> publishRecordingPresentation;

    // The front-end host is shutting down: refuses new recordings (hostPreparingToQuit) and
    // cancels every running processing task.
    void prepareForHostShutdown();

    // The product services coordinator, while product services run.
    std::shared_ptr<AppServices> appServices;

    [[nodiscard]] const std::shared_ptr<SessionStore>& store() const { return m_dependencies.store; }
    [[nodiscard]] const std::shared_ptr<platform::Clock>& clock() const { return m_dependencies.clock; }

    // Sends the event with the current date to product analytics; nothing while there are none.
    void track(ProductEvent event, const AnalyticsPayload::Parameters& parameters = {});

    // Reloads the session list and deletes the sessions whose retention ran out (cancelling
    // their processing). Never fails: a list that cannot be read leaves the shown one.
    void reload();

    // Finishes the running recording in the ordinary way (the onStop hook does the work).
    [[nodiscard]] platform::Awaitable<void> stop();
    std::function<platform::Awaitable<void>()> onStop;

    // Cancels the session's processing task, and the AI run when it belongs to that session. The
    // AI members stay; the run clears them when it ends.
    void cancelProcessing(const platform::UUID& sessionID);

    // Applies the service policy: versions, switches, updateRequired, recordingBlocked and the
    // service notice.
    void applyServicePolicy(const AppServicePolicy& policy, const std::string& currentVersion);

    // AI steps.

    // The session to save after AI ran for it (see the header comment). Throws
    // AIProcessingError::staleSession, platform::CancellationError, the store's load errors, the
    // revision's encoding error and the pipeline's errors.
    [[nodiscard]] platform::Awaitable<Session> processAI(Session session, AIOptions options);
    // Runs AI again on a saved session; nothing when a retry is not allowed now.
    std::optional<platform::Task<void>> retryAI(const Session& session);
    // Writes "ai-timing.json" in the session folder; failures are dropped.
    void recordAITiming(const Session& session, double localFinalizationMilliseconds,
        double stopToResultMilliseconds, double processingMilliseconds);
    // The session's JSON with sorted keys and without its AI result; throws when it cannot be
    // encoded.
    [[nodiscard]] static std::vector<std::uint8_t> aiRevision(const Session& session);

    // The message shown when the service policy has gone unverified for 24 hours.
    [[nodiscard]] static std::string policyUnverifiedMessage();

private:
    explicit AppModel(Dependencies dependencies);

    void updateAIStatus(AIStage stage, const platform::UUID& operation);
    [[nodiscard]] static platform::Awaitable<void> reportAIStatus(
        std::weak_ptr<AppModel> weak, AIStage stage, platform::UUID operation);
    [[nodiscard]] std::shared_ptr<AIProvider> buildProvider(std::shared_ptr<AIProviderRefusal> refusal) const;
    [[nodiscard]] platform::Awaitable<void> retry(platform::UUID sessionID);
    // Product analytics of the product services; nullptr while they are absent.
    [[nodiscard]] ProductAnalytics* productAnalytics() const;

    Dependencies m_dependencies;
    std::string m_message;
    AIOptions m_aiOptions;
    std::vector<std::function<void()>> m_observers;
};

} // namespace orvek
