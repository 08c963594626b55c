/*
 * Runs AppPolicyClient against scripted fetch answers and a hand-driven clock, so the result of
 * each refresh depends only on the script, the time passed in and the force flag. A refresh goes
 * through the fetch function to the policy store, and from there to the receipt's verified time
 * and the onChange callback. The fixture's tests replace the fetch function itself, while the
 * Firebase test puts a scripted remote configuration underneath the real one. Nothing runs until
 * the scheduler is driven, so a test starts its refreshes, drives the scheduler and only then
 * reads the results. The rules test needs no client and checks the key, namespace and address
 * rules directly.
 */
#include "OrvekNative/Services/AppPolicyClient.h"
#include "Platform/RemoteServices/RemoteConfig.h"
#include "ScriptedRemoteConfig.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "TestSupport/TemporaryDirectory.h"

#include <deque>
#include <map>
#include <set>
#include <gtest/gtest.h>
#include <stdexcept>

namespace orvek {
namespace {

using namespace std::chrono_literals;
using platform::Awaitable;
using platform::Date;
using Refresh = AppPolicyClient::Refresh;

std::vector<std::uint8_t> bytes(std::string_view text) { return { text.begin(), text.end() }; }

// The script and the fetch counter belong to the fixture and are shared with the fetch function
// inside the client. A test may therefore refill the script after the client exists, but a client
// must not fetch once the fixture is gone, because the counter is reached through a plain pointer.
class AppPolicyClientTest : public ::testing::Test {
protected:
    // Separates three answers that carry no usable policy: unchanged is a successful fetch without
    // a document, nothing is no fetch result at all, and error is a thrown exception. The client
    // reports them differently, as the receipt test shows.
    enum class Answer { policy, badPolicy, unchanged, nothing, error, slow };

    std::shared_ptr<AppPolicyClient> makeClient()
    {
        auto answers = this->answers;
        auto* fetches = &this->fetches;
        // The coroutine reads its captures only before the slow answer suspends, so nothing after
        // the sleep depends on the closure or the fixture.
        AppPolicyClient::Fetch fetch = [answers, fetches](bool) -> Awaitable<std::optional<AppPolicyClient::Fetched>> {
            ++*fetches;
            // An exhausted script keeps answering unchanged, so a test that only counts fetches
            // can leave it empty. With six scripted answers, a seventh fetch would get unchanged.
            Answer answer = answers->empty() ? Answer::unchanged : answers->front();
            if (!answers->empty()) {
                answers->pop_front();
            }
            switch (answer) {
            case Answer::slow:
                // Holds the fetch open until the test advances the scheduler by one second, which
                // is what lets a second refresh overlap it.
                co_await platform::sleep(platform::ClockKind::uptime, 1s);
                co_return AppPolicyClient::Fetched { bytes(R"({"min":"1.0.0","latest":"1.1.0"})") };
            case Answer::policy:
                co_return AppPolicyClient::Fetched { bytes(R"({"min":"1.2.0","latest":"1.4.0"})") };
            case Answer::badPolicy:
                // Lacks "latest", so the bytes arrive but the policy cannot be accepted and the
                // refresh ends as rejected.
                co_return AppPolicyClient::Fetched { bytes(R"({"min":"1.2"})") };
            case Answer::unchanged:
                co_return AppPolicyClient::Fetched {};
            case Answer::nothing:
                co_return std::nullopt;
            case Answer::error:
                throw std::runtime_error("fetch failed");
            }
            co_return std::nullopt;
        };
        return std::make_shared<AppPolicyClient>("firebase:app:orvek_app_policy",
            folder / "Services" / "firebase-policy.json", start, fetch);
    }

    // Only queues the refresh on the main executor. The closure owns a reference to the client, so
    // the client lives at least as long as the closure does.
    platform::Task<Refresh> refresh(std::shared_ptr<AppPolicyClient> client, Date now, bool force)
    {
        return platform::Task<Refresh>::spawn(
            platform::mainExecutor(), [client, now, force]() { return client->refresh(now, force); });
    }

    Refresh run(std::shared_ptr<AppPolicyClient> client, Date now, bool force = false)
    {
        // Draining the scheduler does not move its clock, so this suits every answer but slow,
        // whose task would still be unfinished when its result is read.
        auto task = refresh(client, now, force);
        scheduler.runUntilIdle();
        return task.result();
    }

    // Declared first, so it is destroyed after the other members of the fixture.
    platform::TestScheduler scheduler;
    orvek::testing::TemporaryDirectory folder;
    std::shared_ptr<std::deque<Answer>> answers = std::make_shared<std::deque<Answer>>();
    int fetches = 0;
    const Date start { 800'000'000 };
};

TEST_F(AppPolicyClientTest, BackToBackForcedRefreshesRunOneAtATime)
{
    *answers = { Answer::slow };
    auto client = makeClient();
    // Both refreshes are queued before the scheduler runs, so the second one meets the first in
    // the middle of its fetch.
    auto first = refresh(client, start, true);
    auto second = refresh(client, start, true);
    scheduler.runUntilIdle();
    ASSERT_TRUE(second.isFinished());
    // The second refresh ends at once, with the clock still at its start, instead of waiting for
    // the first. Force overrides the time window but not a running fetch.
    EXPECT_EQ(second.result(), Refresh::skipped);
    EXPECT_TRUE(client->fetching());
    scheduler.advance(1s);
    EXPECT_EQ(first.result(), Refresh::renewed);
    EXPECT_EQ(fetches, 1);
    EXPECT_TRUE(client->checkedThisLaunch());
}

// The window is measured from the last attempt, not from the last accepted policy: the first run
// fetches, gets unchanged and reports skipped, yet still opens it. An attempt at 0 s blocks one at
// 299 s and allows one at 300 s. As skipped can mean either case, the fetch counter is what tells
// them apart.
TEST_F(AppPolicyClientTest, SkipWindowOfUnforcedRefreshes)
{
    auto client = makeClient();
    EXPECT_EQ(run(client, start), Refresh::skipped); // unchanged before any accepted policy
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(run(client, start.addingTimeInterval(299)), Refresh::skipped);
    EXPECT_EQ(fetches, 1);
    run(client, start.addingTimeInterval(300));
    EXPECT_EQ(fetches, 2);
    // 100 s lies before the last attempt at 300 s. A negative interval must not count as inside
    // the window, or a clock set back would stop fetches until it caught up.
    run(client, start.addingTimeInterval(100)); // the clock went back: fetches
    EXPECT_EQ(fetches, 3);
}

// The six scripted answers pair up in order with the six runs below, and each run is forced
// because they lie only a second or so apart. The verified time moves only on a renewed result,
// and onChange fires only for the accepted policy.
TEST_F(AppPolicyClientTest, OutcomesAndTheReceipt)
{
    *answers = { Answer::unchanged, Answer::policy, Answer::unchanged, Answer::badPolicy, Answer::nothing,
        Answer::error };
    auto client = makeClient();
    std::vector<AppServicePolicy> changes;
    client->onChange = [&changes](const AppServicePolicy& policy) { changes.push_back(policy); };
    Date t = start;
    EXPECT_EQ(run(client, t, true), Refresh::skipped);
    EXPECT_EQ(client->freshness().receipt().verified, std::nullopt);
    // The assignment inside the call moves t forward, so t is the time of this very refresh when
    // the receipt is compared with it.
    EXPECT_EQ(run(client, t = t.addingTimeInterval(1), true), Refresh::renewed);
    EXPECT_EQ(client->freshness().receipt().verified, t);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].minimumVersion, "1.2.0");
    EXPECT_EQ(run(client, t = t.addingTimeInterval(1), true), Refresh::renewed); // unchanged after acceptance
    EXPECT_EQ(client->freshness().receipt().verified, t);
    // From here on t is no longer assigned. It stays at start plus 2 s, the last renewal, so
    // comparing the receipt with t proves that a rejected document does not verify it.
    EXPECT_EQ(run(client, t.addingTimeInterval(1), true), Refresh::rejected);
    EXPECT_EQ(client->store().policy().minimumVersion, "1.2.0");
    EXPECT_EQ(client->freshness().receipt().verified, t);
    EXPECT_EQ(run(client, t.addingTimeInterval(2), true), Refresh::skipped);
    EXPECT_EQ(run(client, t.addingTimeInterval(3), true), Refresh::failed);
    EXPECT_EQ(changes.size(), 1u);
}

TEST(AppPolicyClientRulesTest, KeysNamespacesAndEndpoints)
{
    struct KeyRow {
        std::string key;
        bool valid;
    };
    // A key is "orvek_" followed by 1 to 100 characters, so a length of 106 passes and 107 fails.
    // The last row catches a pattern match that would tolerate a trailing line break.
    const KeyRow keys[] = {
        { "orvek_app_policy", true },
        { "orvek_", false },
        { "orvek_app-policy", false },
        { "Orvek_app_policy", false },
        { "orvek_" + std::string(100, 'a'), true },
        { "orvek_" + std::string(101, 'a'), false },
        { "orvek_app_policy\n", false },
    };
    for (const auto& row : keys) {
        EXPECT_EQ(AppPolicyClient::isValidKey(row.key), row.valid) << row.key;
    }
    // The application identifier contains colons itself and goes in unescaped between the prefix
    // and the key.
    EXPECT_EQ(AppPolicyClient::namespaceFor("1:123:ios:abc", "orvek_app_policy"), "firebase:1:123:ios:abc:orvek_app_policy");

    struct EndpointRow {
        const char* text;
        bool accepted;
    };
    // An accepted address needs the https scheme and a host, and may carry no user, query or
    // fragment.
    const EndpointRow endpoints[] = {
        { "https://downloads.example/orvek/latest", true },
        { "http://downloads.example/orvek", false },
        { "https:///orvek", false },
        { "https://user@downloads.example/orvek", false },
        { "https://downloads.example/orvek?x=1", false },
        { "https://downloads.example/orvek#top", false },
        { "", false },
    };
    for (const auto& row : endpoints) {
        EXPECT_EQ(AppPolicyClient::endpoint(row.text).has_value(), row.accepted) << row.text;
    }
}

} // namespace
} // namespace orvek

namespace orvek {
namespace {

using testing::ScriptedRemoteConfig;

TEST(AppPolicyClientFirebaseTest, FetchesThroughTheRemoteConfigurationAndListens)
{
    platform::TestScheduler scheduler;
    orvek::testing::TemporaryDirectory folder;
    auto remote = std::make_shared<ScriptedRemoteConfig>();
    platform::ServiceApplication app { platform::ServiceOptions { "com.mivoscorp.orvek", "orvek-app", "1", "1:1:ios:a",
        std::nullopt, std::nullopt } };
    ServiceConfiguration config { true, false, true, "orvek_app_policy", "" };
    auto cache = folder / "Services" / "firebase-policy.json";

    // Each of these two calls differs from the working configuration in one field, here the hyphen
    // in the key and below the third flag. No client is made in either case.
    EXPECT_FALSE(AppPolicyClient::firebase(
        app, ServiceConfiguration { true, false, true, "orvek-bad", "" }, cache, remote, scheduler.clock()));
    EXPECT_FALSE(AppPolicyClient::firebase(
        app, ServiceConfiguration { true, false, false, "orvek_app_policy", "" }, cache, remote, scheduler.clock()));

    auto client = AppPolicyClient::firebase(app, config, cache, remote, scheduler.clock());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->store().namespace_(), "firebase:1:1:ios:a:orvek_app_policy");
    // Creating the client registers an all-zero policy as the default under the key, before any
    // fetch.
    EXPECT_EQ(remote->defaults["orvek_app_policy"], R"({"min":"0.0.0","latest":"0.0.0"})");
    ASSERT_TRUE(remote->applied);
    EXPECT_EQ(remote->applied->fetchTimeout, std::chrono::seconds(15));

    // The default value is not a remote one: unchanged, so skipped before any acceptance.
    auto refresh = [&](bool force) {
        // The scheduler's clock is never advanced in this test, so refreshes after the first all
        // fall inside the time window and need force to fetch.
        auto task = platform::Task<AppPolicyClient::Refresh>::spawn(platform::mainExecutor(),
            [client, &scheduler, force]() { return client->refresh(scheduler.clock()->date(), force); });
        scheduler.runUntilIdle();
        return task.result();
    };
    EXPECT_EQ(refresh(true), AppPolicyClient::Refresh::skipped);

    // A realtime update of the key forces a refresh; other keys and errors do nothing.
    std::vector<AppServicePolicy> changes;
    client->onChange = [&changes](const AppServicePolicy& policy) { changes.push_back(policy); };
    remote->documents = { R"({"min":"2.0.0","latest":"2.1.0"})" };
    remote->listener(std::set<std::string> { "other_key" });
    remote->listener(std::nullopt);
    scheduler.runUntilIdle();
    // The one fetch counted is the explicit refresh above. Neither the foreign key nor the missing
    // set of keys added another.
    EXPECT_EQ(remote->fetches, 1);
    remote->listener(std::set<std::string> { "orvek_app_policy" });
    scheduler.runUntilIdle();
    EXPECT_EQ(remote->fetches, 2);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].minimumVersion, "2.0.0");

    // A missing document makes the remote fetch fail, and the policy accepted earlier stays in the
    // store.
    remote->documents = { std::nullopt };
    EXPECT_EQ(refresh(true), AppPolicyClient::Refresh::failed);
    EXPECT_EQ(client->store().policy().minimumVersion, "2.0.0");
}

} // namespace
} // namespace orvek
