#pragma once

// An app model ready to record, for the tests of the recording start and its presentation: legal
// terms accepted, product services with a recording analytics transport, a window server with two
// screens, event monitors, a permission controller whose probes the test scripts, and a narration
// recorder on a scripted facade that can park its start, runs the presentation handshake before
// its cue and can refuse to start; a screen recorder over the window server, the accessibility
// trust and tree of the frame records. Everything runs on virtual time.

#include "AppServicesTestSupport.h"
#include "PermissionControllerTestSupport.h"

#include "DictationCore/Facade/VoiceTypingRecorder.h"
#include "OrvekNative/Frames/FrameWriter.h"
#include "OrvekNative/Movie/WalkthroughMovie.h"
#include "OrvekNative/Screen/ScreenRecorder.h"
#include "OrvekNative/Services/LegalAcceptance.h"
#include "OrvekNative/Shell/LocalError.h"
#include "OrvekNative/Shell/MicrophoneRecoveryController.h"
#include "Platform/Accessibility/AccessibilityTreeModel.h"
#include "Platform/Events/EventMonitorsModel.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Permissions/AccessibilityTrust.h"

#include <fstream>

namespace orvek::testing {

// Captures in their stored form, for comparing them (Capture has no equality of its own).
inline platform::Json storedCaptures(const std::vector<Capture>& captures)
{
    platform::Json array = platform::Json::array();
    for (const auto& capture : captures) {
        array.push_back(toJSON(capture));
    }
    return array;
}

// The dictation facade as the narration recorder sees it; the test decides when and how a start
// ends.
struct ScriptedRecorderFacade {
    struct State {
        int starts = 0;
        int cancels = 0;
        // The switches of the last start.
        bool transcribe = false;
        bool lowLatencyFirstResult = false;
        bool reportsNoSpeech = false;
        bool transcriptionUpdates = false;
        // Parks the next starts before the presentation handshake until release().
        bool holdStart = false;
        std::vector<platform::Continuation<void>> pending;
        // What the handshake answered at the last start.
        std::optional<bool> handshake;
        // Runs after a successful handshake, before the start answers.
        std::function<void()> afterHandshake;
        // The session reports that it did not start.
        bool fails = false;
        // After the handshake, one captured block whose first sample has this capture time.
        std::optional<double> firstSampleAt;
        // The arguments of the last start, whose callbacks a test calls as the runner would.
        std::optional<VoiceTypingRecorder::SessionStart> session;
        // The input devices asked for, and the answer to each.
        std::vector<std::string> switches;
        bool switchAnswer = true;
        // The stop calls in order ("stopCapture", "stop"); onStopCall runs at each, before it
        // answers, and holdStops parks each of them until release().
        std::vector<std::string> stopCalls;
        std::function<void(const std::string& call)> onStopCall;
        bool holdStops = false;
        // What the session's stop answers (a clean stop by default).
        platform::Json stopResult { { "processingSucceeded", true }, { "audioLifecycleSucceeded", true } };
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    VoiceTypingRecorder::Facade facade() const
    {
        using Identifier = VoiceTypingRecorder::Facade::Identifier;
        VoiceTypingRecorder::Facade facade;
        facade.startDictation = [state = state](VoiceTypingRecorder::SessionStart session) -> platform::Awaitable<platform::Json> {
            ++state->starts;
            state->transcribe = session.transcriptionEnabled;
            state->lowLatencyFirstResult = session.lowLatencyFirstResult;
            state->reportsNoSpeech = static_cast<bool>(session.onNoSpeechDetected);
            state->transcriptionUpdates = static_cast<bool>(session.onTimedTranscription);
            state->session = session;
            if (state->holdStart) {
                auto park = [state](platform::Continuation<void> continuation) { state->pending.push_back(continuation); };
                co_await platform::withContinuation<void>(park);
            }
            bool presented = true;
            if (session.beforeStartCue) {
                presented = co_await session.beforeStartCue();
            }
            state->handshake = presented;
            if (presented && state->afterHandshake) {
                state->afterHandshake();
            }
            if (presented && state->firstSampleAt && session.onCapturedAudio) {
                CapturedAudioSamples block;
                block.sampleRate = 16000;
                block.channelCount = 1;
                block.frameCount = 1600;
                block.normalizedRMS = 0.5F;
                block.planarSamples.assign(1600, 0.25F);
                block.sourceStartTime = state->firstSampleAt;
                // The block is copied in a statement of its own (GCC 12 and aggregates in co_await).
                auto written = session.onCapturedAudio(block);
                co_await std::move(written);
            }
            const bool started = presented && !state->fails;
            co_return platform::Json { { "started", started } };
        };
        facade.cancelDictation = [state = state](Identifier, Identifier) -> platform::Awaitable<bool> {
            ++state->cancels;
            co_return true;
        };
        facade.stopDictation = [state = state](Identifier, Identifier) -> platform::Awaitable<platform::Json> {
            co_await stopCall(state, "stop");
            co_return state->stopResult;
        };
        facade.stopDictationCapture = [state = state](Identifier, Identifier) -> platform::Awaitable<platform::Json> {
            co_await stopCall(state, "stopCapture");
            co_return platform::Json::object();
        };
        facade.switchDictationInputDevice = [state = state](std::string uid, Identifier) -> platform::Awaitable<bool> {
            state->switches.push_back(uid);
            co_return state->switchAnswer;
        };
        return facade;
    }

    static platform::Awaitable<void> stopCall(std::shared_ptr<State> state, std::string call)
    {
        state->stopCalls.push_back(call);
        if (state->onStopCall) {
            state->onStopCall(call);
        }
        if (state->holdStops) {
            auto park = [state](platform::Continuation<void> continuation) { state->pending.push_back(continuation); };
            co_await platform::withContinuation<void>(park);
        }
    }

    void release() const
    {
        for (auto& continuation : std::exchange(state->pending, {})) {
            continuation.resume();
        }
    }
};

// The device calls of the microphone recovery surfaces: every call is logged in order ("start",
// "list", "stop", "set <uid>"); a monitoring start keeps its callback (the test calls it as the
// facade would, from any thread) and answers monitoringStarts; starts and device changes can be
// parked until release().
struct ScriptedDeviceFacade {
    struct State {
        std::vector<std::string> calls;
        bool monitoringStarts = true;
        bool setAnswer = true;
        bool holdStart = false;
        bool holdSet = false;
        std::vector<platform::Continuation<void>> pending;
        // The callback of each monitoring start, in order.
        std::vector<std::function<void(platform::Json)>> emits;
        platform::Json devices = platform::Json::array({
            { { "id", 1 }, { "name", "Built-in Microphone" }, { "uid", "built-in" }, { "inputChannelCount", 1 },
                { "isVirtual", false }, { "isDefault", true } },
            { { "id", 2 }, { "name", "USB Microphone" }, { "uid", "usb" }, { "inputChannelCount", 2 },
                { "isVirtual", false }, { "isDefault", false } },
            { { "id", 3 }, { "name", "Headset" }, { "uid", "headset" }, { "inputChannelCount", 1 },
                { "isVirtual", false }, { "isDefault", false } },
        });
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    MicrophoneRecoveryController::Facade facade() const
    {
        MicrophoneRecoveryController::Facade facade;
        facade.startAudioDeviceMonitoring = [state = state](std::function<void(platform::Json)> emit) -> platform::Awaitable<bool> {
            state->calls.push_back("start");
            state->emits.push_back(emit);
            if (state->holdStart) {
                co_await park(state);
            }
            co_return state->monitoringStarts;
        };
        facade.listAudioDevices = [state = state]() -> platform::Awaitable<platform::Json> {
            state->calls.push_back("list");
            co_return state->devices;
        };
        facade.stopAudioDeviceMonitoring = [state = state]() -> platform::Awaitable<void> {
            state->calls.push_back("stop");
            co_return;
        };
        facade.setAudioDevice = [state = state](std::string uid) -> platform::Awaitable<bool> {
            state->calls.push_back("set " + uid);
            if (state->holdSet) {
                co_await park(state);
            }
            co_return state->setAnswer;
        };
        return facade;
    }

    static platform::Awaitable<void> park(std::shared_ptr<State> state)
    {
        auto keep = [state](platform::Continuation<void> continuation) { state->pending.push_back(continuation); };
        co_await platform::withContinuation<void>(keep);
    }

    void release() const
    {
        for (auto& continuation : std::exchange(state->pending, {})) {
            continuation.resume();
        }
    }
};

// Speech-model preparations that park until the test answers them.
struct ParkedModelLoader {
    std::shared_ptr<std::vector<platform::Continuation<void>>> pending
        = std::make_shared<std::vector<platform::Continuation<void>>>();

    std::function<platform::Awaitable<void>()> loader() const
    {
        return [pending = pending]() -> platform::Awaitable<void> {
            auto park = [pending](platform::Continuation<void> continuation) { pending->push_back(continuation); };
            co_await platform::withContinuation<void>(park);
        };
    }
    void succeed() const
    {
        for (auto& continuation : std::exchange(*pending, {})) {
            continuation.resume();
        }
    }
};

class RecordingFixture : public AppServicesFixture {
protected:
    // With nativePanels the model places its own border and HUD panels instead of reporting the
    // placements to borders and hudPlacements.
    explicit RecordingFixture(bool nativePanels = false)
        : m_nativePanels(nativePanels)
    {
        screen->setScreens({ mainScreen, sideScreen });
        screen->setApplicationWindows(windows);
        screen->setPointerLocation({ 100, 100 });
        installNativePermissionHost({ permissionStore, workspace, screen });
        preferences->setBoolean(PermissionController::setupCompleteKey, true);
        EXPECT_TRUE(LegalAcceptance::accept(LegalAcceptance::currentVersion, *preferences, scheduler.clock()->date()));
        model = buildModel({ "/opt/Orvek/OrvekNative" });
    }

    ~RecordingFixture() override
    {
        if (model) {
            model->pointerTimer.cancel();
            model->stopDisplayClickMonitoring();
        }
        model.reset();
        scheduler.runUntilIdle();
        installNativePermissionHost(NativePermissionHost::process());
    }

    // A model with these arguments, the recording collaborators, services and a scripted
    // permission controller whose first refresh has run.
    std::shared_ptr<AppModel> buildModel(std::vector<std::string> arguments)
    {
        auto given = dependencies();
        given.arguments = std::move(arguments);
        given.windows = windows;
        given.eventMonitors = monitors;
        given.microphone = std::make_shared<VoiceTypingRecorder>(recorder.facade(), scheduler.clock());
        given.writer = std::make_shared<FrameWriter>();
        given.screen = std::make_shared<ScreenRecorder>(screen, windows, AppIdentity {}, scheduler.clock());
        given.accessibilityTrust = accessibilityTrust;
        given.accessibilityTree = accessibilityTree;
        given.microphoneRecoveryFacade = devices.facade();
        given.prewarmInput = [this] { ++prewarms; };
        given.showWindows = [this](const std::string&) { ++mainWindowShown; };
        if (!m_nativePanels) {
            given.showBorder = [this](const platform::ScreenInfo& shown) { borders.push_back(shown.number.value_or(0)); };
            given.positionHUD = [this](const platform::ScreenInfo& shown, std::optional<bool> preview) {
                hudPlacements.push_back(shown.number.value_or(0));
                hudPreviews.push_back(preview);
            };
        }
        given.makeMovie = [this](const std::filesystem::path& directory) {
            if (movieFails) {
                throw LocalError("The movie could not be prepared.");
            }
            return WalkthroughMovie::create(directory);
        };
        model = makeModel(given);
        model->servicesRequested = true;
        model->workspace = workspace;
        model->hostEvent = [this](const std::string& event, const platform::Json& payload) {
            hostEvents.emplace_back(event, payload);
        };
        start(fullConfiguration);
        model->policyAccessCheck = [this] { return policyUnverified; };

        static_cast<void>(QZConsumePermissionChange());
        PermissionController::Environment environment;
        environment.probes = script.probes();
        environment.clock = scheduler.clock();
        environment.notifications = &notifications;
        environment.windows = windows;
        model->permissions = PermissionController::create(PermissionController::Fixture::no, model->options(),
            preferences, PermissionController::FreshInstall::no, std::move(environment));
        scheduler.runUntilIdle();
        transport->events.clear();
        return model;
    }

    void toggle()
    {
        model->toggle();
        scheduler.runUntilIdle();
    }

    int count(const std::string& event) const { return static_cast<int>(std::ranges::count(transport->events, event)); }

    std::vector<std::string> appModelErrors() const
    {
        std::vector<std::string> lines;
        for (const auto& entry : log->entries()) {
            if (entry.category == "AppModel") {
                lines.push_back(entry.message);
            }
        }
        return lines;
    }

    std::vector<std::string> hostEventNames() const
    {
        std::vector<std::string> names;
        for (const auto& [name, payload] : hostEvents) {
            names.push_back(name);
        }
        return names;
    }

    // The one stored session (fails the test when there is not exactly one).
    Session onlySession()
    {
        auto sessions = store->load();
        EXPECT_EQ(sessions.size(), 1U);
        return sessions.empty() ? Session {} : sessions.front();
    }

    // Whether a live movie's hidden staging folder is left in the folder.
    static bool hasMovieStaging(const std::filesystem::path& folder)
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().filename().string().starts_with(".movie-")) {
                return true;
            }
        }
        return false;
    }

    static std::uintmax_t fileSize(const std::filesystem::path& path)
    {
        std::error_code error;
        auto size = std::filesystem::file_size(path, error);
        return error ? static_cast<std::uintmax_t>(-1) : size;
    }

    bool m_nativePanels = false;
    platform::NotificationCenter notifications;
    const platform::ScreenInfo mainScreen { 1, { { 0, 0 }, { 1920, 1080 } }, { { 0, 0 }, { 1920, 1056 } }, 2 };
    const platform::ScreenInfo sideScreen { 2, { { 1920, 0 }, { 1280, 800 } }, { { 1920, 0 }, { 1280, 800 } }, 1 };
    std::shared_ptr<platform::ScreenCaptureModel> screen = std::make_shared<platform::ScreenCaptureModel>();
    std::shared_ptr<platform::ApplicationWindows> windows = std::make_shared<platform::ApplicationWindows>(screen);
    std::shared_ptr<platform::WorkspaceModel> workspace = std::make_shared<platform::WorkspaceModel>(&notifications);
    std::shared_ptr<platform::PermissionStore> permissionStore = platform::PermissionStore::memory();
    // The accessibility trust over the test's permission store, which a test can change.
    std::shared_ptr<platform::AccessibilityTrustModel> accessibilityTrust
        = std::make_shared<platform::AccessibilityTrustModel>(permissionStore);
    std::shared_ptr<platform::AccessibilityTreeModel> accessibilityTree = std::make_shared<platform::AccessibilityTreeModel>();
    std::shared_ptr<platform::EventMonitorsModel> monitors = std::make_shared<platform::EventMonitorsModel>(permissionStore);
    ScriptedPermissionProbes script;
    ScriptedRecorderFacade recorder;
    ScriptedDeviceFacade devices;
    bool policyUnverified = false;
    bool movieFails = false;
    int prewarms = 0;
    int mainWindowShown = 0;
    std::vector<std::uint32_t> borders;
    std::vector<std::uint32_t> hudPlacements;
    // The preview argument of each HUD placement.
    std::vector<std::optional<bool>> hudPreviews;
    std::vector<std::pair<std::string, platform::Json>> hostEvents;
};

// A recording that runs, for the tests of what a running recording does: small displays (so
// frames encode quickly), a helper that starts the recording with chosen capture switches, and
// readers of the session's logs.
//
//   display 1 (main): 320 x 180 points at scale 1, menu bar 24 points, origin 0,0
//   display 2:        200 x 100 points at scale 1, to the right of display 1
class LiveRecordingFixture : public RecordingFixture {
protected:
    explicit LiveRecordingFixture(bool nativePanels = false)
        : RecordingFixture(nativePanels)
    {
        screen->setScreens({ smallMain, smallSide });
        screen->setPointerLocation({ 100, 100 });
    }

    // Starts a recording with these capture switches (the tutorial when asked); fails the test
    // when it does not run.
    void startRecording(CaptureOptions options = { true, true, true }, bool tutorial = false)
    {
        model->setOptions(options);
        model->tutorialRequired = tutorial;
        toggle();
        ASSERT_TRUE(model->recording);
        ASSERT_TRUE(model->active);
        sessionFolder = store->directory(model->active->id);
    }

    // Recording time now, seconds.
    double now() const { return scheduler.clock()->seconds(platform::ClockKind::uptime) - model->origin; }

    // The lines of a session log, without their line feeds; `complete` tells whether the file
    // ended with one.
    std::vector<std::string> lines(const std::string& name, bool* complete = nullptr) const
    {
        std::ifstream file(sessionFolder / name, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (complete) {
            *complete = content.empty() || content.back() == '\n';
        }
        std::vector<std::string> result;
        std::size_t start = 0;
        while (start < content.size()) {
            auto end = content.find('\n', start);
            if (end == std::string::npos) {
                end = content.size();
            }
            result.push_back(content.substr(start, end - start));
            start = end + 1;
        }
        return result;
    }

    const platform::ScreenInfo smallMain { 1, { { 0, 0 }, { 320, 180 } }, { { 0, 0 }, { 320, 156 } }, 1 };
    const platform::ScreenInfo smallSide { 2, { { 320, 0 }, { 200, 100 } }, { { 320, 0 }, { 200, 100 } }, 1 };
    std::filesystem::path sessionFolder;
};

} // namespace orvek::testing
