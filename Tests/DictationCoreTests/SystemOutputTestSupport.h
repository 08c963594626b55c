#pragma once

// A system output on the audio hardware model, in virtual time, for the tests of the output
// access, the restore writers and the core audio service's output operations.
//
// The model's clock is a manual clock that the access object's sleeps move forward, so every
// pause and read-back delay shows as a time stamp in the model's write and read logs and no test
// sleeps. The same clock is the process default (the diagnostic logger's clock) for the test; each
// test starts a day after the previous one, so the logger's one-minute de-duplication of lines
// never reaches across tests.

#include "DictationCore/AudioOutput/CoreAudioError.h"
#include "DictationCore/AudioOutput/SystemOutputHardwareAccess.h"
#include "Platform/AudioHardware/AudioHardwareModel.h"
#include "Platform/Log/LogRecorder.h"
#include "Platform/Time/Clock.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace orvek::testing {

using namespace std::chrono_literals;
using platform::AudioHardwareModel;
using platform::AudioObjectID;
using platform::AudioPropertyAddress;
using platform::fourCC;

inline const AudioPropertyAddress volumeAddress { platform::AudioSelector::virtualMainVolume,
    platform::AudioScope::output, platform::audioElementMain };
inline const AudioPropertyAddress muteAddress { platform::AudioSelector::mute, platform::AudioScope::output,
    platform::audioElementMain };
inline const AudioPropertyAddress defaultOutputAddress { platform::AudioSelector::defaultOutputDevice,
    platform::AudioScope::global, platform::audioElementMain };
inline const AudioPropertyAddress uidAddress { platform::AudioSelector::deviceUID, platform::AudioScope::global,
    platform::audioElementMain };

// Runs `body` and returns the CoreAudioError it throws; fails the test when it throws nothing or
// something else.
inline std::optional<CoreAudioError> caughtCoreAudioError(const std::function<void()>& body)
{
    try {
        body();
        ADD_FAILURE() << "expected a CoreAudioError";
    } catch (const CoreAudioError& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "expected a CoreAudioError, got: " << other.what();
    }
    return std::nullopt;
}

// The messages of the lines a recorder holds, in order.
inline std::vector<std::string> recordedMessages(const platform::LogRecorder& log)
{
    std::vector<std::string> messages;
    for (const auto& entry : log.entries())
        messages.push_back(entry.message);
    return messages;
}

// Whether a recorder holds a line with exactly this message.
inline bool hasRecordedMessage(const platform::LogRecorder& log, const std::string& message)
{
    auto messages = recordedMessages(log);
    return std::ranges::find(messages, message) != messages.end();
}

#define EXPECT_CORE_AUDIO_ERROR(statement, expectedKind, expectedText)                                       \
    do {                                                                                                     \
        auto caught = ::orvek::testing::caughtCoreAudioError([&] { static_cast<void>(statement); });         \
        if (caught) {                                                                                        \
            EXPECT_EQ(caught->kind(), expectedKind) << caught->what();                                       \
            EXPECT_EQ(std::string(caught->what()), std::string(expectedText));                               \
        }                                                                                                    \
    } while (false)

// Reads and sets the stored volume and mute of a model device, for a fixture with a `model` member.
template <typename Fixture> struct OutputPropertyAccess {
    float storedVolume(AudioObjectID device) const
    {
        return std::get<float>(*fixture().model->property(device, volumeAddress));
    }
    bool storedMute(AudioObjectID device) const
    {
        return std::get<std::uint32_t>(*fixture().model->property(device, muteAddress)) != 0;
    }
    void setVolume(AudioObjectID device, float volume)
    {
        fixture().model->setProperty(device, volumeAddress, volume, true);
    }
    void setMute(AudioObjectID device, bool muted)
    {
        fixture().model->setProperty(device, muteAddress, std::uint32_t { muted ? 1u : 0u }, true);
    }

private:
    const Fixture& fixture() const { return static_cast<const Fixture&>(*this); }
};

class SystemOutputFixture : public ::testing::Test, public OutputPropertyAccess<SystemOutputFixture> {
    friend struct OutputPropertyAccess<SystemOutputFixture>;

protected:
    void SetUp() override
    {
        static int testNumber = 0;
        clock->setDate(platform::Date { 2'000'000'000.0 + 86400.0 * ++testNumber });
        platform::setDefaultClock(clock);
        platform::setDefaultSystemLog(logRecorder);
        speakers = model->addDevice({ .uid = "BuiltInSpeakerDevice",
            .name = "Built-in Speakers",
            .outputStreams = { { 2, fourCC("spkr") } },
            .volume = 0.5f,
            .muted = false });
        model->setDefaultOutputDevice(speakers);
        start = now();
    }

    void TearDown() override
    {
        platform::setDefaultSystemLog(nullptr);
        platform::setDefaultClock(nullptr);
    }

    std::chrono::nanoseconds now() const { return clock->now(platform::ClockKind::continuous); }

    SystemOutputDeviceIdentity speakersIdentity() const { return { speakers, "BuiltInSpeakerDevice" }; }


    // The data reads of one property, in order.
    std::vector<AudioHardwareModel::Read> readsOf(const AudioPropertyAddress& address) const
    {
        std::vector<AudioHardwareModel::Read> found;
        for (const auto& read : model->reads()) {
            if (read.address == address)
                found.push_back(read);
        }
        return found;
    }

    // Elapsed virtual time since `start`, in milliseconds.
    static double millisecondsSince(std::chrono::nanoseconds start, std::chrono::nanoseconds time)
    {
        return std::chrono::duration<double, std::milli>(time - start).count();
    }

    // Times (ms since `since`) of the data reads of one property.
    std::vector<double> readTimes(const AudioPropertyAddress& address, std::chrono::nanoseconds since) const
    {
        std::vector<double> times;
        for (const auto& read : readsOf(address))
            times.push_back(millisecondsSince(since, read.time));
        return times;
    }

    bool logged(const std::string& line) const { return hasRecordedMessage(*logRecorder, line); }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::shared_ptr<AudioHardwareModel> model = std::make_shared<AudioHardwareModel>(clock);
    std::shared_ptr<platform::LogRecorder> logRecorder = std::make_shared<platform::LogRecorder>();
    SystemOutputHardwareAccess access { model, model->serviceResolver(),
        [clock = clock](std::chrono::microseconds duration) { clock->advance(duration); } };
    AudioObjectID speakers = 0;
    std::chrono::nanoseconds start {};
};

} // namespace orvek::testing
