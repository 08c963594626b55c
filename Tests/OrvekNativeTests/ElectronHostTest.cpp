/*
 * Drives the Electron host and its line protocol inside the test process, with time moved by a
 * scheduler. The protocol tests call the parsing functions directly. The host tests hand input
 * lines to a host built on recording callbacks, run the scheduler, and then compare what was
 * written, relayed, exited or stepped through. Work that sleeps or waits moves on only when a test
 * advances the scheduler, so the order of advances and state changes decides what each test
 * proves. The shutdown tests rely on this to place events between the host's waiting steps.
 */
#include "OrvekNative/Bridge/ElectronHost.h"
#include "OrvekNative/Bridge/ElectronProtocol.h"
#include "OrvekNative/Shell/LocalError.h"
#include "OrvekNative/Shell/MicrophoneRecoveryController.h"
#include "OrvekNative/Shortcuts/ShortcutController.h"

#include "AppModelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvek;
using namespace std::chrono_literals;
using platform::Json;

namespace {

// Keeps a host on the fixture's model and records everything that leaves it. The callbacks capture
// this, so a host made here must not outlive the fixture.
class ElectronHostTest : public orvek::testing::AppModelFixture {
protected:
    // Called from the body, when the base's model and all the members that the callbacks write to
    // have been constructed.
    ElectronHostTest() { host = makeHost(model); }

    enum class Collaborators {
        recorded, // the shutdown's collaborators only record their step
        models, // none given: the host acts on the model's own
    };

    std::shared_ptr<ElectronHost> makeHost(
        std::shared_ptr<AppModel> target, Collaborators collaborators = Collaborators::recorded)
    {
        ElectronHost::Environment environment;
        // The host has to pass one complete line at a time, ending in a newline. The newline is
        // cut off so that tests can compare plain JSON text.
        environment.write = [this](std::string_view line) {
            EXPECT_TRUE(!line.empty() && line.back() == '\n');
            written.emplace_back(line.substr(0, line.size() - 1));
            // The line is stored before the check, so failed writes appear in written too. With
            // writesFail at 3, sizes 1 and 2 succeed while 3 and everything after it fail.
            // Clearing written starts the count again.
            return writesFail == 0 || written.size() < writesFail;
        };
        environment.exit = [this](int status) { exits.push_back(status); };
        environment.defaults = preferences;
        environment.identity = Json { { "displayName", "Orvek" } };
        environment.relayReceive = [this](const Json& message) { relayed.push_back(message); };
        environment.relayClose = [this] { steps.push_back("relay closed"); };
        environment.pausePlayback = [this] { steps.push_back("playback paused"); };
        if (collaborators == Collaborators::recorded) {
            environment.endShortcutRecording = [this] { steps.push_back("shortcut recording ended"); };
            environment.dismissMicrophoneRecovery = [this] { steps.push_back("recovery dismissed"); };
            environment.closePermissionGuide = [this] { steps.push_back("guide closed"); };
        }
        // A fake command with three behaviours: "wait" holds its reply back for one second, "fail"
        // throws, and any other method echoes itself and its value. A request without a value is
        // echoed as "none", so a test can tell that nothing was passed.
        environment.command = [](std::string method, std::optional<Json> value) -> platform::Awaitable<Json> {
            if (method == "wait") {
                co_await platform::sleep(platform::ClockKind::uptime, 1s);
            }
            if (method == "fail") {
                throw LocalError("Unknown native operation.");
            }
            co_return Json { { "method", method }, { "value", value.value_or(Json("none")) } };
        };
        // Ties the host's timing to the scheduler, so a one-second wait passes through advance()
        // and takes no real time.
        environment.clock = scheduler.clock();
        return ElectronHost::create(std::move(target), std::move(environment));
    }

    // Sends the lines as the reader would and runs what they start.
    void receive(std::initializer_list<std::string> lines)
    {
        // All lines are handed over before the scheduler runs, so requests in one call can
        // overlap. Running until idle does not move time: a "wait" request is still pending when
        // this returns.
        for (const auto& line : lines) {
            host->lineArrived(line);
        }
        scheduler.runUntilIdle();
    }

    // The written lines, each parsed; snapshot events shortened to "snapshot".
    std::vector<std::string> lines() const
    {
        std::vector<std::string> shown;
        for (const auto& line : written) {
            auto object = platform::parseJson(line);
            // Snapshots hold the model's whole state and would tie each test to it. Other lines
            // stay as written, so comparisons also cover key order and number format.
            shown.push_back(object.value("event", "") == "snapshot" ? "snapshot" : line);
        }
        return shown;
    }

    std::vector<std::string> written;
    std::size_t writesFail = 0; // the number of the first write that fails (1-based), 0: none
    std::vector<int> exits;
    std::vector<Json> relayed;
    std::vector<std::string> steps;
    // Declared last, so this reference is dropped before the vectors its callbacks write into.
    std::shared_ptr<ElectronHost> host;
};

} // namespace

TEST(ElectronProtocolTest, IntegersAreIntegralNumbersThatFitIn64Bits)
{
    struct Case {
        const char* json;
        std::optional<std::int64_t> integer;
    };
    // The limits are tested from both sides: 9223372036854775807 is INT64_MAX and is taken, one
    // more does not fit. 1e300 is integral but far too large. A fraction, a boolean and a numeric
    // string give no integer, and nothing is rounded or converted.
    const Case cases[] = {
        { "5", 5 }, { "5.0", 5 }, { "-3", -3 }, { "0", 0 }, { "9223372036854775807", INT64_MAX },
        { "9223372036854775808", std::nullopt }, { "-9223372036854775808", INT64_MIN }, { "5.5", std::nullopt },
        { "1e300", std::nullopt }, { "true", std::nullopt }, { "\"7\"", std::nullopt }, { "null", std::nullopt },
        { "[1]", std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(protocolInteger(platform::parseJson(std::string(c.json))), c.integer) << c.json;
    }
}

TEST(ElectronProtocolTest, OnlyWellFormedRequestsAndNetworkResponsesAreTaken)
{
    using Kind = ElectronInputLine::Kind;
    struct Case {
        const char* line;
        Kind kind;
        std::int64_t id;
    };
    // Ignored lines and network responses report id 0, which no request can have. The key
    // "networkResponse" decides the kind before anything else: a line that also has a valid id and
    // method is no request, and the key's own value may be of another type, such as 17.
    const Case cases[] = {
        { R"({"id":4,"method":"snapshot"})", Kind::request, 4 },
        { R"({"id":5.0,"method":"snapshot","value":null})", Kind::request, 5 },
        { R"({"id":0,"method":"snapshot"})", Kind::ignored, 0 },
        { R"({"id":-1,"method":"snapshot"})", Kind::ignored, 0 },
        { R"({"id":"7","method":"snapshot"})", Kind::ignored, 0 },
        { R"({"id":true,"method":"snapshot"})", Kind::ignored, 0 },
        { R"({"method":"snapshot"})", Kind::ignored, 0 },
        { R"({"id":3,"method":12})", Kind::ignored, 0 },
        { R"({"id":3})", Kind::ignored, 0 },
        { R"([{"id":3,"method":"snapshot"}])", Kind::ignored, 0 },
        { R"(not json)", Kind::ignored, 0 },
        { R"({"id":3,"method":"snapshot")", Kind::ignored, 0 },
        { R"({"networkResponse":"A","id":9,"method":"snapshot"})", Kind::networkResponse, 0 },
        { R"({"networkResponse":17})", Kind::networkResponse, 0 },
    };
    for (const auto& c : cases) {
        auto input = ElectronInputLine::parse(c.line);
        EXPECT_EQ(input.kind, c.kind) << c.line;
        EXPECT_EQ(input.id, c.id) << c.line;
    }
    auto request = ElectronInputLine::parse(R"({"id":2,"method":"pause","value":{"a":1}})");
    EXPECT_EQ(request.method, "pause");
    EXPECT_EQ(request.value, Json({ { "a", 1 } }));
    // An absent value stays distinguishable from a given one: the optional is empty.
    EXPECT_FALSE(ElectronInputLine::parse(R"({"id":2,"method":"pause"})").value);
}

TEST_F(ElectronHostTest, RequestsAreAnsweredOnceWithSortedKeysAndFollowedByASnapshot)
{
    // Seven lines arrive and two of them are requests. The others leave no output, not even an
    // error.
    receive({ R"({"method":"go","id":4,"value":{"b":1,"a":2}})", R"({"id":0,"method":"go"})",
        R"({"id":"7","method":"go"})", R"({"id":3,"method":12})", "[1,2]", "garbage",
        R"({"id":6,"method":"fail"})" });
    // The keys sent as b, a come back as a, b, and "error" stands before "id". A command that
    // throws is answered with its message, and a snapshot follows it just as it follows a result.
    EXPECT_EQ(lines(),
        (std::vector<std::string> { R"({"id":4,"result":{"method":"go","value":{"a":2,"b":1}}})", "snapshot",
            R"({"error":"Unknown native operation.","id":6})", "snapshot" }));
}

TEST_F(ElectronHostTest, OnlyRequestsWithAnIntegerIdOfAtLeastOneAreAnswered)
{
    struct Case {
        const char* line;
        const char* reply; // nothing: no line at all
    };
    // The refused rows cover an id that is too small, missing, fractional or of the wrong type, a
    // method that is no string, and lines whose top level is not one JSON object: text after the
    // object, an array, or a string that merely contains a request. The last row shows that the
    // largest 64-bit id is still usable and is written back exactly.
    const Case cases[] = {
        { R"({"id":0,"method":"go"})", nullptr },
        { R"({"id":-1,"method":"go"})", nullptr },
        { R"({"id":"7","method":"go"})", nullptr },
        { R"({"method":"go"})", nullptr },
        { R"({"id":true,"method":"go"})", nullptr },
        { R"({"id":5.5,"method":"go"})", nullptr },
        { R"({"id":3,"method":12})", nullptr },
        { R"({"id":3,"method":"go"} trailing)", nullptr },
        { R"([{"id":3,"method":"go"}])", nullptr },
        { R"("{\"id\":3,\"method\":\"go\"}")", nullptr },
        // An integral 5.0 is the id 5, and the reply names it as the integer.
        { R"({"id":5.0,"method":"go"})", R"({"id":5,"result":{"method":"go","value":"none"}})" },
        { R"({"id":9223372036854775807,"method":"go"})",
            R"({"id":9223372036854775807,"result":{"method":"go","value":"none"}})" },
    };
    for (const auto& c : cases) {
        // Each row is judged by its own output, so a refused row has to leave written empty.
        written.clear();
        receive({ c.line });
        if (c.reply) {
            EXPECT_EQ(lines(), (std::vector<std::string> { c.reply, "snapshot" })) << c.line;
        } else {
            EXPECT_TRUE(written.empty()) << c.line;
        }
    }
}

TEST_F(ElectronHostTest, PlaybackAndPauseRepliesAreNotFollowedByASnapshot)
{
    // The third request shows that snapshots still work: there is one in the whole output, and it
    // comes after "other".
    receive({ R"({"id":1,"method":"pause"})", R"({"id":2,"method":"playback"})", R"({"id":3,"method":"other"})" });
    EXPECT_EQ(lines(),
        (std::vector<std::string> { R"({"id":1,"result":{"method":"pause","value":"none"}})",
            R"({"id":2,"result":{"method":"playback","value":"none"}})",
            R"({"id":3,"result":{"method":"other","value":"none"}})", "snapshot" }));
}

TEST_F(ElectronHostTest, ALiveIdIsRefusedUntilItsReplyIsWritten)
{
    // The second line reuses id 5 while the first is waiting. It is dropped without a reply, so
    // the value 2 appears nowhere in the output.
    receive({ R"({"id":5,"method":"wait","value":1})", R"({"id":5,"method":"wait","value":2})" });
    EXPECT_TRUE(written.empty());
    scheduler.advance(1s);
    // The first reply went out after the second had passed, which frees the id, so the same number
    // is accepted again.
    receive({ R"({"id":5,"method":"go","value":3})" });
    EXPECT_EQ(lines(),
        (std::vector<std::string> { R"({"id":5,"result":{"method":"wait","value":1}})", "snapshot",
            R"({"id":5,"result":{"method":"go","value":3}})", "snapshot" }));
}

TEST_F(ElectronHostTest, NetworkResponsesGoOnlyToTheRelayAlsoWhileClosing)
{
    // The line would also pass as request 9, yet it goes to the relay and no reply is written.
    receive({ R"({"networkResponse":"A","id":9,"method":"go"})" });
    model->starting = true; // keeps the shutdown waiting
    host->inputEnded();
    scheduler.runUntilIdle();
    ASSERT_TRUE(host->closing());
    // Once the host is closing, request 10 gets no answer while the network response still gets
    // through.
    receive({ R"({"networkResponse":"B"})", R"({"id":10,"method":"go"})" });
    ASSERT_EQ(relayed.size(), 2u);
    EXPECT_EQ(relayed[0]["networkResponse"], "A");
    EXPECT_EQ(relayed[1]["networkResponse"], "B");
    // Covers both phases: no reply to 9 or 10, and no shutdownComplete either, since the start has
    // not ended.
    EXPECT_TRUE(written.empty());
}

TEST_F(ElectronHostTest, StartSendsReadyThenASnapshotAndTheTimerPublishesOnlyChanges)
{
    host->start();
    // Both lines are there without the scheduler having run, so start() writes them itself.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], R"({"event":"ready","value":{"identity":{"displayName":"Orvek"},"protocolVersion":1}})");
    EXPECT_EQ(lines()[1], "snapshot");
    // The realtime events of the first tick (the meter and the playback clock) are left out here.
    scheduler.advance(1s);
    std::erase_if(written, [](const std::string& line) {
        auto event = platform::parseJson(line).value("event", "");
        return event == "meter" || event == "playback";
    });
    // A second of timer ticks without a change in the model adds no snapshot.
    EXPECT_EQ(written.size(), 2u);
    model->phase = "Recording";
    // Long enough for the timer to notice the new phase, and exactly one more line has to come of
    // it.
    scheduler.advance(200ms);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(platform::parseJson(written[2])["value"]["phase"], "Recording");
    // The model's own requests reach the shell.
    model->publishRecordingPresentation();
    model->hostEvent("showHUD", Json::object());
    // Nothing changed since the last snapshot, so this one comes from the explicit request. Both
    // lines are written at once, without the scheduler running.
    EXPECT_EQ(lines().at(3), "snapshot");
    EXPECT_EQ(written.at(4), R"({"event":"showHUD","value":{}})");
}

TEST_F(ElectronHostTest, ShutdownWaitsForTheStartTheRecordingAndTheMoviesInOrder)
{
    host->start();
    written.clear();
    model->starting = true;
    model->recording = true;
    // Recording turns false only 300 ms after the stop begins, so the shutdown has something to
    // wait for between the stop and its later steps.
    model->onStop = [this]() -> platform::Awaitable<void> {
        steps.push_back("recording stopped");
        co_await platform::sleep(platform::ClockKind::uptime, 300ms);
        model->recording = false;
    };
    auto movie = [this](std::string name, std::chrono::milliseconds length) {
        // The name and length are captured by value because the outer lambda has returned long
        // before the sleep ends.
        return platform::Task<void>::spawn(platform::mainExecutor(), [this, name, length]() -> platform::Awaitable<void> {
            co_await platform::sleep(platform::ClockKind::uptime, length);
            steps.push_back(name + " finished");
        });
    };
    model->movieTasks.emplace(platform::UUID::generate(), movie("first movie", 2000ms));
    model->movieTasks.emplace(platform::UUID::generate(), movie("second movie", 1000ms));
    ASSERT_EQ(model->movieTasks.size(), 2u);

    host->inputEnded();
    scheduler.advance(100ms);
    // These three steps do not wait for the start to finish. Everything after them does.
    EXPECT_EQ(steps, (std::vector<std::string> { "relay closed", "playback paused", "shortcut recording ended" }));
    EXPECT_TRUE(model->hostPreparingToQuit);
    // A second trigger only closes the relay again.
    receive({ R"({"id":1,"method":"shutdown"})" });
    host->inputEnded();
    scheduler.runUntilIdle();
    scheduler.advance(20ms);
    EXPECT_EQ(steps.back(), "relay closed"); // still waiting for the start
    model->starting = false; // the start ends 120 ms in; the wait's next 50 ms step notices it
    // Brings the time to 150 ms, the third 50 ms step, where the wait sees that the start is over
    // and asks the recording to stop.
    scheduler.advance(30ms);
    EXPECT_EQ(steps.back(), "recording stopped");
    scheduler.advance(10s);
    // The movies run side by side, so the shorter second one finishes first, at about 1,000 ms
    // against 2,000 ms. The recovery and the guide are closed only after both, whatever order the
    // host awaits them in.
    EXPECT_EQ(steps,
        (std::vector<std::string> { "relay closed", "playback paused", "shortcut recording ended", "relay closed",
            "recording stopped", "second movie finished", "first movie finished", "recovery dismissed",
            "guide closed" }));
    EXPECT_EQ(exits, std::vector<int> { 0 });
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), R"({"event":"shutdownComplete","value":{}})");
    // The timers stopped with the shutdown.
    auto count = written.size();
    // While the timers ran, such a change was published within 200 ms. Now a whole second adds no
    // line.
    model->phase = "Changed";
    scheduler.advance(1s);
    EXPECT_EQ(written.size(), count);
}

TEST_F(ElectronHostTest, AFailedWriteStartsOneShutdown)
{
    writesFail = 1;
    host->start(); // "ready" fails, and so does every later line
    scheduler.advance(1s);
    EXPECT_EQ(exits, std::vector<int> { 0 });
    // The closing event is still attempted although writing has failed, and the recording callback
    // keeps it.
    EXPECT_EQ(written.back(), R"({"event":"shutdownComplete","value":{}})");
    // The guide is closed once per shutdown, so a count of 1 shows that the later failed writes
    // did not start another.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "guide closed"), 1);
}

TEST_F(ElectronHostTest, WithoutGivenCollaboratorsTheShutdownClosesTheModelsOwn)
{
    struct Case {
        bool recoveryShown;
        std::vector<std::string> events; // written by the shutdown, snapshots left out
    };
    const Case cases[] = {
        { true, { "dismissMicrophoneRecovery", "shutdownComplete" } },
        // A surface the front end never saw is not dismissed there.
        { false, { "shutdownComplete" } },
    };
    for (const auto& c : cases) {
        // Each row gets its own model and host, so the recovery shown in the first row cannot
        // carry over into the second.
        auto electron = makeRawModel({ "/opt/Orvek/OrvekNative", "--electron-helper" });
        auto own = makeHost(electron, Collaborators::models);
        own->start();
        if (c.recoveryShown) {
            electron->microphoneRecovery->show(*electron, true, false);
        }
        // The shutdown has to end an edit that is really in progress; the assertion below makes
        // sure of that, or the later check would pass for nothing.
        electron->shortcutController->setEditing(true, [](const Json&) {});
        ASSERT_TRUE(electron->shortcutController->editing());
        // Drops the lines written by start(), such as "ready", which the expected events leave
        // out.
        written.clear();
        own->inputEnded();
        scheduler.runUntilIdle();
        EXPECT_FALSE(electron->shortcutController->editing()) << c.recoveryShown;
        EXPECT_FALSE(electron->microphoneRecovery->shown()) << c.recoveryShown;
        std::vector<std::string> events;
        for (const auto& line : written) {
            auto event = platform::parseJson(line).value("event", "");
            if (event != "snapshot") {
                events.push_back(event);
            }
        }
        // Editing ends in both rows without an event of its own. Only the recovery is announced,
        // and it comes before shutdownComplete.
        EXPECT_EQ(events, c.events) << c.recoveryShown;
    }
}

TEST_F(ElectronHostTest, ShutdownAwaitsTheMovieTasksPresentWhenItReachesThemAndOutlivesTheirFailures)
{
    host->start();
    auto movie = [this](std::string name, std::chrono::milliseconds length, bool fails) {
        return platform::Task<void>::spawn(
            platform::mainExecutor(), [this, name, length, fails]() -> platform::Awaitable<void> {
                co_await platform::sleep(platform::ClockKind::uptime, length);
                // Recorded before the throw, so the failing movie shows up in the steps as well.
                steps.push_back(name + " finished");
                if (fails) {
                    throw LocalError("The movie could not be written.");
                }
            });
    };
    // Holds the shutdown at its wait for busy work, ahead of the point where it takes the movie
    // tasks.
    model->busy = true;
    model->movieTasks.emplace(platform::UUID::generate(), movie("failing movie", 1000ms, true));
    host->inputEnded();
    scheduler.advance(100ms);
    // Taken only once busy work ended: a movie that starts meanwhile is awaited too.
    model->movieTasks.emplace(platform::UUID::generate(), movie("later movie", 3000ms, false));
    model->busy = false;
    // The wait ends at one of its 50 ms steps within this time, and the host takes the two movies
    // present. The one added afterwards, at 200 ms, would run until 60,200 ms.
    scheduler.advance(100ms);
    // One that starts after the movies were taken is not.
    model->movieTasks.emplace(platform::UUID::generate(), movie("too late movie", 60s, false));
    scheduler.advance(2800ms); // the later movie ends 3,100 ms in
    EXPECT_TRUE(exits.empty());
    // Reaches 3,100 ms, when the later movie ends. Exiting now shows that the host awaited it and
    // did not wait for the one-minute movie.
    scheduler.advance(100ms);
    EXPECT_EQ(exits, std::vector<int> { 0 });
    EXPECT_EQ(written.back(), R"({"event":"shutdownComplete","value":{}})");
    // The first movie's exception does not cut the shutdown short: the second is still awaited and
    // the closing steps follow.
    EXPECT_EQ(steps,
        (std::vector<std::string> { "relay closed", "playback paused", "shortcut recording ended",
            "failing movie finished", "later movie finished", "recovery dismissed", "guide closed" }));
    scheduler.advance(60s); // the remaining movie ends before the fixture goes
}
