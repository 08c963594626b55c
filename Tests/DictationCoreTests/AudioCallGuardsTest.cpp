/*
 * Runs the audio call guards against a scripted player and node to check how a raised
 * AudioObjectException turns into a returned AudioCallGuardError. A guard returns an empty
 * optional when the call comes back, and an error with a fixed code, a description and an
 * exception name when it raises; exceptions of another type travel on to the caller. The play
 * guard also hands back the player's own result through a reference. The tests change the fakes'
 * behaviour between calls by assigning their function members.
 */
#include "DictationCore/Capture/AudioCallGuards.h"

#include "Platform/AudioEngine/AudioObjectException.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace orvek;
using platform::AudioObjectException;

namespace {

// A player and node whose every call runs the behaviour the test gives it.
struct ScriptedPlayer : platform::AudioPlayer {
    // The hooks succeed by default, so a test replaces only the calls it wants to fail.
    std::function<bool()> onPlay = [] { return true; };
    std::function<void()> onStop = [] {};
    std::function<void()> onPause = [] {};
    bool play() override { return onPlay(); }
    void stop() override { onStop(); }
    void pause() override { onPause(); }
    // The rest of the player is not used by the guards.
    bool prepareToPlay() override { return true; }
    bool isPlaying() const override { return false; }
    double duration() const override { return 0; }
    std::uint32_t numberOfChannels() const override { return 1; }
    double currentTime() const override { return 0; }
    void setCurrentTime(double) override {}
    std::int64_t numberOfLoops() const override { return 0; }
    void setNumberOfLoops(std::int64_t) override {}
    float volume() const override { return 1; }
    void setVolume(float) override {}
    bool isMeteringEnabled() const override { return false; }
    void setMeteringEnabled(bool) override {}
    void updateMeters() override {}
    float peakPower(std::uint32_t) const override { return platform::audioPlayerMinimumPeakPower; }
    std::shared_ptr<platform::AudioPlayerDelegate> delegate() const override { return nullptr; }
    void setDelegate(std::shared_ptr<platform::AudioPlayerDelegate>) override {}
};

struct ScriptedNode : platform::AudioNode {
    std::optional<std::uint32_t> removedBus;
    std::function<void()> onRemove = [] {};
    void removeTap(std::uint32_t bus) override
    {
        // Stored before the hook runs, so the bus is known even when the removal throws.
        removedBus = bus;
        onRemove();
    }
};

// Either part can be left out to reach the guards' fallback texts. Being noreturn, it can be the
// whole body of a lambda that is declared to return bool.
[[noreturn]] void raise(std::optional<std::string> name, std::optional<std::string> reason)
{
    throw AudioObjectException(std::move(name), std::move(reason));
}

} // namespace

TEST(AudioCallGuardsTest, PlayStoresThePlayersResultOrFalseWhenItRaises)
{
    auto player = std::make_shared<ScriptedPlayer>();
    bool didPlay = false;
    // An empty optional says only that play did not raise; whether playback began is in didPlay.
    EXPECT_FALSE(OrvekPlayAudioPlayer(player, didPlay).has_value());
    EXPECT_TRUE(didPlay);

    player->onPlay = [] { return false; };
    // Set to the opposite of the expected result, so a guard that leaves the flag untouched fails.
    didPlay = true;
    EXPECT_FALSE(OrvekPlayAudioPlayer(player, didPlay).has_value());
    EXPECT_FALSE(didPlay);

    // The return type is spelled out because a body without a return statement would deduce void,
    // which does not fit the bool hook.
    player->onPlay = []() -> bool { raise("AVAudioSessionException", "output device removed"); };
    didPlay = true;
    auto error = OrvekPlayAudioPlayer(player, didPlay);
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(didPlay);
    // The domain and the number 7 are compared as literals, so renaming the enumerator is harmless
    // but renumbering it fails.
    EXPECT_STREQ(AudioCallGuardError::domain, "com.mivoscorp.orvek.audio-capture");
    EXPECT_EQ(error->code(), AudioCallGuardError::Code::play);
    EXPECT_EQ(static_cast<int>(error->code()), 7);
    EXPECT_EQ(error->localizedDescription(), "output device removed");
    EXPECT_EQ(error->exceptionName(), "AVAudioSessionException");
}

TEST(AudioCallGuardsTest, RaisedCallsBecomeErrorsWithTheirCodeAndFixedTexts)
{
    auto player = std::make_shared<ScriptedPlayer>();
    auto node = std::make_shared<ScriptedNode>();
    player->onStop = [] { raise(std::nullopt, std::nullopt); };
    player->onPause = [] { raise("PauseException", std::nullopt); };
    node->onRemove = [] { raise(std::nullopt, "bus has no tap"); };

    struct Case {
        std::optional<AudioCallGuardError> error;
        int code;
        const char* description;
        const char* name;
    };
    bool didPlay = true;
    player->onPlay = []() -> bool { raise(std::nullopt, std::nullopt); };
    // The guards run while this array is initialised, so the hooks above must be set first. A
    // missing exception name becomes "NSException" and a missing reason becomes a text that names
    // the call. The tap row has a reason but no name, the pause row a name but no reason, which
    // shows that the two fallbacks are independent.
    const Case cases[] = {
        { OrvekRemoveAudioTap(node, 3), 6, "bus has no tap", "NSException" },
        { OrvekPlayAudioPlayer(player, didPlay), 7, "AVAudioPlayer.play raised an exception", "NSException" },
        { OrvekStopAudioPlayer(player), 9, "AVAudioPlayer.stop raised an exception", "NSException" },
        { OrvekPauseAudioPlayer(player), 10, "AVAudioPlayer.pause raised an exception", "PauseException" },
    };
    for (const auto& c : cases) {
        // An assertion rather than an expectation, because the lines below dereference the
        // optional.
        ASSERT_TRUE(c.error.has_value()) << c.code;
        EXPECT_EQ(static_cast<int>(c.error->code()), c.code);
        EXPECT_EQ(c.error->localizedDescription(), c.description);
        EXPECT_EQ(c.error->exceptionName(), c.name);
    }
    // The guard passed bus 3 on to the node even though the removal then raised.
    EXPECT_EQ(node->removedBus, 3u);

    // The tap row above had a reason, so the fallback text for removeTap needs a raise without
    // one.
    node->onRemove = [] { raise("n", std::nullopt); };
    EXPECT_EQ(
        OrvekRemoveAudioTap(node, 0)->localizedDescription(), "AVAudioNode.removeTap raised an exception");
}

TEST(AudioCallGuardsTest, CallsThatReturnGiveNoErrorAndOtherExceptionsPassThrough)
{
    auto player = std::make_shared<ScriptedPlayer>();
    auto node = std::make_shared<ScriptedNode>();
    int stops = 0;
    player->onStop = [&stops] { ++stops; };
    EXPECT_FALSE(OrvekStopAudioPlayer(player).has_value());
    EXPECT_FALSE(OrvekPauseAudioPlayer(player).has_value());
    EXPECT_FALSE(OrvekRemoveAudioTap(node, 1).has_value());
    // Counts the real call: a guard that returned no error without calling stop would leave 0.
    EXPECT_EQ(stops, 1);

    // The guards translate AudioObjectException only, so a programming error is not disguised as
    // an audio failure.
    player->onPause = [] { throw std::logic_error("not an audio object exception"); };
    EXPECT_THROW((void)OrvekPauseAudioPlayer(player), std::logic_error);
}
