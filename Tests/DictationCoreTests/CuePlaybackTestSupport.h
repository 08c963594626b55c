#pragma once

// A cue player on the hardware model and virtual time, with scripted players by default, the
// events it reports and a folder for its cue files.

#include "DictationCore/Runner/DictationCuePlaybackService.h"
#include "Platform/AudioEngine/ScriptedAudioPlayer.h"
#include "Platform/AudioHardware/AudioHardwareModel.h"
#include "Platform/Async/TestScheduler.h"

#include "ActorTestCalls.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace orvek {

struct DictationCuePlaybackServiceTestAccess {
    using Service = DictationCuePlaybackService;
    static auto& preparedCueByPath(Service& service) { return service.m_preparedCueByPath; }
    static auto& audioDataByPath(Service& service) { return service.m_audioDataByPath; }
    static std::uint64_t outputRouteGeneration(Service& service) { return service.m_outputRouteGeneration; }
    static std::uint64_t activeGeneration(Service& service) { return service.m_activeGeneration; }
    static auto& activePlayer(Service& service) { return service.m_activePlayer; }
    static auto& activeObserver(Service& service) { return service.m_activeObserver; }
};

namespace testing {

struct RecordedCueEvent {
    std::string level;
    std::string event;
    AudioDiagnosticFields fields;
};

// Members are public so that table rows (lambdas outside the class) can drive the fixture.
class CuePlaybackFixture : public ::testing::Test {
public:
    using Access = DictationCuePlaybackServiceTestAccess;
    using Script = platform::ScriptedAudioPlayer::Script;

    platform::TestScheduler scheduler;
    std::shared_ptr<platform::AudioHardwareModel> model
        = std::make_shared<platform::AudioHardwareModel>(scheduler.clock());
    platform::AudioObjectID speakers = addSpeakers("spk");
    TemporaryDirectory folder;
    std::vector<RecordedCueEvent> events;
    // The script of the next scripted player, and every player made so far.
    Script nextScript;
    std::vector<std::shared_ptr<platform::ScriptedAudioPlayer>> players;
    // Runs inside the player factory, after the player was made.
    std::function<void()> onPlayerMade;
    // Replaces the scripted players when set.
    platform::AudioPlayerFactory realPlayers;
    std::shared_ptr<DictationCuePlaybackService> service = makeService();

    platform::AudioObjectID addSpeakers(std::string uid, double rate = 48000)
    {
        auto device = model->addDevice({ .uid = uid,
            .name = "Speakers",
            .nominalSampleRate = rate,
            .outputStreams = { { 2, platform::fourCC("spkr"), 128 } },
            .actualSampleRate = rate,
            .outputLatency = 512,
            .outputSafetyOffset = 64,
            .outputBufferFrameSize = 512 });
        model->setDefaultOutputDevice(device);
        return device;
    }

    std::shared_ptr<DictationCuePlaybackService> makeService()
    {
        auto factory = [this](std::vector<std::uint8_t> bytes) -> std::shared_ptr<platform::AudioPlayer> {
            if (realPlayers)
                return realPlayers(std::move(bytes));
            auto player = std::make_shared<platform::ScriptedAudioPlayer>(nextScript, scheduler.clock());
            players.push_back(player);
            if (onPlayerMade)
                onPlayerMade();
            return player;
        };
        return DictationCuePlaybackService::create({ model, factory, scheduler.clock(),
            [this](std::string_view level, std::string_view event, const AudioDiagnosticFields& fields) {
                events.push_back({ std::string(level), std::string(event), fields });
            } });
    }

    std::filesystem::path writeCue(const std::string& name, const std::string& content = "cue sound bytes")
    {
        auto path = folder / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // The events of one name, in order.
    std::vector<RecordedCueEvent> eventsNamed(const std::string& name) const
    {
        std::vector<RecordedCueEvent> found;
        for (const auto& event : events)
            if (event.event == name)
                found.push_back(event);
        return found;
    }

    DictationCuePreloadReport preload(std::vector<std::filesystem::path> urls)
    {
        return runActorMember<DictationCuePreloadReport>(
            scheduler, service, [urls](auto& s) { return s.preload(urls, "trace"); });
    }

    // Runs `body` on the actor and returns what it returns.
    template <typename Body>
    auto onActor(Body body)
    {
        std::optional<std::decay_t<std::invoke_result_t<Body, DictationCuePlaybackService&>>> result;
        runOnActor(scheduler, service, [&](DictationCuePlaybackService& s) { result.emplace(body(s)); });
        return std::move(*result);
    }
};

} // namespace testing
} // namespace orvek
