/*
 * Checks how audio diagnostic events are built and how they travel from emit to the configured
 * sink. The event constructor does the filtering: it folds levels, replaces unlisted names and
 * drops identifiers and fields, so the plain tests build events directly while the fixture's tests
 * mostly go through the static emit. The sink and the default clock are global state, so the
 * fixture installs both before a test and resets both afterwards. A manual clock makes the
 * timestamps exact enough to compare.
 */
#include "DictationCore/Capture/ActionSkillAudioDiagnostics.h"

#include "Platform/Time/Clock.h"

#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

using namespace orvek;

namespace {

class ActionSkillAudioDiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_clock = std::make_shared<platform::ManualClock>();
        // Half seconds are exact in every representation the clock converts through.
        m_clock->set(platform::ClockKind::wall, std::chrono::milliseconds(1'800'000'000'500));
        platform::setDefaultClock(m_clock);
        // The sink captures the fixture, so it must be removed before the fixture is destroyed;
        // TearDown does that.
        ActionSkillAudioDiagnostics::configure(
            [this](const ActionSkillAudioDiagnosticEvent& event) { m_received.push_back(event); });
    }

    void TearDown() override
    {
        ActionSkillAudioDiagnostics::configure({});
        platform::setDefaultClock(nullptr);
    }

    std::shared_ptr<platform::ManualClock> m_clock;
    std::vector<ActionSkillAudioDiagnosticEvent> m_received;
};

} // namespace

TEST(ActionSkillAudioDiagnosticEventTest, AllowListHasItsNames)
{
    const auto& events = ActionSkillAudioDiagnosticEvent::events();
    // The exact count makes an addition or removal fail here, so the list and this number change
    // together.
    EXPECT_EQ(events.size(), 230u);
    for (const char* name :
        { "capture_start_attempt", "microphone_unmute_verified", "system_output_restore_verified",
            "capture_state_transition", "first_muted_input_buffer_verified", "vad_final_partial_frame_failed",
            "system_output_watchdog_recovery_failed", "dictation_audio_runtime_prepared" })
        EXPECT_TRUE(events.contains(name)) << name;
    // Names the audio stack reports that are deliberately not on the list.
    for (const char* name : { "native_audio_failed", "system_output_hal_mute_fast_readback_verified",
             "system_output_hal_mute_reapplied", "post_start_cue_mute_verified", "start_cue_skipped" })
        EXPECT_FALSE(events.contains(name)) << name;
    // find_first_not_of gives npos only when each character is in the set, so one capital letter
    // or dash in a listed name fails.
    for (const auto& name : events) {
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos) << name;
    }
}

TEST(ActionSkillAudioDiagnosticEventTest, MakingAnEventNormalisesLevelNameAndDropsIdentifiers)
{
    struct Case {
        const char* level;
        const char* event;
        const char* expectedLevel;
        const char* expectedEvent;
    };
    // "error", "warning" and "fault" fold to "error" and the other levels here to "info". The
    // match is case-sensitive, so "Error" becomes "info". Level and name are handled
    // independently: "warning" with "Capture_Ready" gives "error" and the fallback name
    // "native_audio_failed", which is itself not on the list.
    const Case cases[] = {
        { "error", "capture_ready", "error", "capture_ready" },
        { "warning", "capture_ready", "error", "capture_ready" },
        { "fault", "route_settle_verified", "error", "route_settle_verified" },
        { "Error", "capture_ready", "info", "capture_ready" },
        { "debug", "capture_ready", "info", "capture_ready" },
        { "notice", "vad_filtering_complete", "info", "vad_filtering_complete" },
        { "", "capture_ready", "info", "capture_ready" },
        { "warning", "Capture_Ready", "error", "native_audio_failed" },
        { "info", "not_an_event", "info", "native_audio_failed" },
        { "info", "", "info", "native_audio_failed" },
    };
    for (const auto& c : cases) {
        // Identifiers and a field are passed in each case, so the empty members below show that
        // the constructor discards them even for a listed name.
        ActionSkillAudioDiagnosticEvent event(
            12.5, c.level, c.event, "trace", "session", { { "key", "value" } });
        EXPECT_DOUBLE_EQ(event.timestamp, 12.5);
        EXPECT_EQ(event.level, c.expectedLevel) << c.level;
        EXPECT_EQ(event.event, c.expectedEvent) << c.event;
        EXPECT_FALSE(event.traceID.has_value());
        EXPECT_FALSE(event.sessionID.has_value());
        EXPECT_TRUE(event.fields.empty());
    }
}

TEST_F(ActionSkillAudioDiagnosticsTest, NonFiniteTimestampIsReplacedByTheCurrentTime)
{
    for (double bad : { std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::quiet_NaN() }) {
        ActionSkillAudioDiagnosticEvent event(bad, "info", "capture_ready");
        // The value set in SetUp, 1,800,000,000,500 ms, divided by 1,000.
        EXPECT_DOUBLE_EQ(event.timestamp, 1'800'000'000.5);
    }
}

TEST_F(ActionSkillAudioDiagnosticsTest, EmitDeliversOnlyTimeLevelAndName)
{
    ActionSkillAudioDiagnostics::emit(
        "warning", "capture_ready", "trace-1", "session-1", { { "attempt", "1" }, { "route", "seq=3" } });
    // The first event took its time when it was emitted, so moving the clock now affects only the
    // second: 1,800,000,000.5 + 0.5 = 1,800,000,001.0.
    m_clock->advance(std::chrono::milliseconds(500));
    ActionSkillAudioDiagnostics::emit("info", "capture_Ready");

    ASSERT_EQ(m_received.size(), 2u);
    // Compares the whole event, so an identifier or field that slipped through emit would fail as
    // well as a wrong level.
    EXPECT_EQ(m_received[0],
        ActionSkillAudioDiagnosticEvent(
            1'800'000'000.5, "error", "capture_ready", std::nullopt, std::nullopt, {}));
    EXPECT_EQ(m_received[1].event, "native_audio_failed");
    EXPECT_EQ(m_received[1].level, "info");
    EXPECT_DOUBLE_EQ(m_received[1].timestamp, 1'800'000'001.0);

    auto dictionary = m_received[0].dictionary();
    // The component is a constant, "fields" stays present as an empty object, and there is no key
    // for the trace or session.
    nlohmann::json expected {
        { "component", "ActionSkillAudio" },
        { "timestamp", 1'800'000'000.5 },
        { "level", "error" },
        { "event", "capture_ready" },
        { "fields", nlohmann::json::object() },
    };
    EXPECT_EQ(dictionary, expected);
}

TEST_F(ActionSkillAudioDiagnosticsTest, WithoutSinkEventsAreDropped)
{
    ActionSkillAudioDiagnostics::configure({});
    ActionSkillAudioDiagnostics::emit("error", "capture_start_failed");
    EXPECT_TRUE(m_received.empty());

    std::vector<std::string> later;
    // This sink refers to a local vector, so it has to be removed again before the test returns.
    ActionSkillAudioDiagnostics::configure(
        [&later](const ActionSkillAudioDiagnosticEvent& event) { later.push_back(event.event); });
    ActionSkillAudioDiagnostics::emit("error", "capture_start_failed");
    ActionSkillAudioDiagnostics::configure({});
    ActionSkillAudioDiagnostics::emit("error", "capture_start_failed");
    // Only the middle emit arrives: the earlier one was not queued for a later sink, and the last
    // one found none.
    EXPECT_EQ(later, std::vector<std::string> { "capture_start_failed" });
    EXPECT_TRUE(m_received.empty());
}

TEST_F(ActionSkillAudioDiagnosticsTest, SinkMayReplaceItselfAndThrowWithoutHarm)
{
    // The sink runs outside the lock: replacing the sink from inside it must not deadlock, and the
    // sink being replaced stays alive until its call returns.
    int calls = 0;
    ActionSkillAudioDiagnostics::configure([&calls](const ActionSkillAudioDiagnosticEvent&) {
        ++calls;
        // The nested emit below reaches this replacement, whose exception is swallowed inside that
        // emit, so the outer sink returns normally.
        ActionSkillAudioDiagnostics::configure(
            [](const ActionSkillAudioDiagnosticEvent&) { throw std::runtime_error("sink failure"); });
        ActionSkillAudioDiagnostics::emit("info", "capture_ready");
    });
    ActionSkillAudioDiagnostics::emit("info", "capture_ready");
    // A nested emit that still used the old sink would call it again and push the count past 1.
    EXPECT_EQ(calls, 1);
    // The throwing sink's exception does not reach the caller.
    EXPECT_NO_THROW(ActionSkillAudioDiagnostics::emit("info", "capture_ready"));
}
