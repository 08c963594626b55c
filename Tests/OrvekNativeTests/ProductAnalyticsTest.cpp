/*
 * Checks which analytics events go out, in what order and through which of three outlets: a worker
 * transport, the Electron bridge or a log callback. The fixture injects fakes for the first two
 * and a manual clock, and the fakes record payloads that the tests compare by event name. Two time
 * sources are kept apart: the date passed with an event decides the once-a-minute activity report,
 * while the manual clock decides when a transport may be created again. The recording list is
 * shared by successive transports, so it survives their replacement.
 */
#include "OrvekNative/Services/ProductAnalytics.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

using namespace std::chrono_literals;
using platform::Date;

struct Delivered {
    std::vector<AnalyticsPayload> payloads;
    // Reduces the payloads to event names in delivery order, so one comparison covers both order
    // and count.
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& payload : payloads) {
            result.push_back(toString(payload.event));
        }
        return result;
    }
};

class FakeTransport final : public ProductAnalytics::Transport {
public:
    explicit FakeTransport(std::shared_ptr<Delivered> delivered)
        : m_delivered(std::move(delivered))
    {
    }
    // Records the payload even when running is false; that flag only steers what isRunning
    // reports.
    void send(const AnalyticsPayload& payload) override { m_delivered->payloads.push_back(payload); }
    bool isRunning() const override { return running; }
    bool running = true;

private:
    std::shared_ptr<Delivered> m_delivered;
};

class FakeBridge final : public ElectronAnalyticsBridge {
public:
    void send(const AnalyticsPayload& payload) override { delivered.payloads.push_back(payload); }
    Delivered delivered;
};

class ProductAnalyticsTest : public ::testing::Test {
protected:
    // The factory lambda captures the fixture, so the returned object must not outlive the test
    // body. The default arguments permit collection and select the worker transport; tests pass
    // others to change either.
    ProductAnalytics make(std::vector<std::string> arguments = { "/opt/OrvekNative" })
    {
        ProductAnalytics::Dependencies dependencies;
        dependencies.arguments = std::move(arguments);
        dependencies.clock = clock;
        dependencies.bridge = bridge;
        dependencies.makeTransport = [this]() -> std::shared_ptr<ProductAnalytics::Transport> {
            // Counted before the availability check, so a failed creation is an attempt too.
            ++attempts;
            if (!workerAvailable) {
                return nullptr;
            }
            // Kept by the fixture as well, so that a test can end the worker while the analytics
            // object still holds it.
            lastTransport = std::make_shared<FakeTransport>(delivered);
            return lastTransport;
        };
        return ProductAnalytics("1.4.2", nullptr, dependencies);
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::shared_ptr<Delivered> delivered = std::make_shared<Delivered>();
    std::shared_ptr<FakeBridge> bridge = std::make_shared<FakeBridge>();
    std::shared_ptr<FakeTransport> lastTransport;
    bool workerAvailable = true;
    int attempts = 0;
    // 60,000 s is a whole multiple of 60, so this date opens a minute: 59 s later is still inside
    // it, and 60 s later is the next one.
    const Date minute = Date::fromTimeIntervalSince1970(60 * 1000);
};

TEST_F(ProductAnalyticsTest, UsageEventsReportActivityOncePerMinute)
{
    auto analytics = make();
    analytics.capture(ProductEvent::recordingStarted, {}, minute);
    analytics.capture(ProductEvent::settingsOpened, {}, minute.addingTimeInterval(59));
    analytics.capture(ProductEvent::settingsOpened, {}, minute.addingTimeInterval(60));
    // Three captures give five deliveries. The first and the third open a new minute, and each is
    // preceded by "app_active"; the second, at 59 s, adds none.
    EXPECT_EQ(delivered->names(),
        (std::vector<std::string> { "app_active", "recording_started", "settings_opened", "app_active",
            "settings_opened" }));
    // The activity source comes from the event that triggered the report: starting a recording
    // gives "recording", opening the settings gives "interaction".
    EXPECT_EQ(delivered->payloads[0].parameters.at("activity_source"), "recording");
    EXPECT_EQ(delivered->payloads[3].parameters.at("activity_source"), "interaction");
}

TEST_F(ProductAnalyticsTest, CompletedRecordingAddsActivityAndProductActive)
{
    auto analytics = make();
    // An invalid event touches nothing, not even the minute.
    AnalyticsPayload::Parameters seventeen;
    // Seventeen parameters are more than an event may carry, so the capture below is dropped
    // whole. The unknown activity source after it is dropped as well.
    for (int i = 0; i < 17; ++i) {
        seventeen["k" + std::to_string(i)] = "v";
    }
    analytics.capture(ProductEvent::settingsOpened, seventeen, minute);
    analytics.active("dreaming", minute);
    EXPECT_TRUE(delivered->payloads.empty());
    analytics.capture(ProductEvent::recordingCompleted, {}, minute);
    // Same minute as the two refused calls: had either one used it up, "app_active" would be
    // missing here. For a completed recording the activity follows the event instead of preceding
    // it.
    EXPECT_EQ(delivered->names(), (std::vector<std::string> { "recording_completed", "app_active", "product_active" }));
    EXPECT_EQ(delivered->payloads[2].parameters, (AnalyticsPayload::Parameters { { "feature", "recording" } }));
    analytics.capture(ProductEvent::recordingCompleted, {}, minute.addingTimeInterval(1));
    // The three payloads so far plus "recording_completed" and "product_active" make five.
    EXPECT_EQ(delivered->payloads.size(), 5u); // no second app_active in the same minute
}

TEST_F(ProductAnalyticsTest, TransportIsRecreatedAtMostEveryTenSecondsOfUptime)
{
    workerAvailable = false;
    auto analytics = make();
    // The constructor already makes the first attempt, which fails here and starts the ten-second
    // wait.
    EXPECT_EQ(attempts, 1);
    workerAvailable = true;
    clock->advance(9900ms);
    analytics.capture(ProductEvent::appOpened, {}, minute);
    // At 9.9 s there is no retry, and the event is dropped, not queued: after the retry at 10 s
    // only one "app_opened" is delivered, not two.
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(delivered->payloads.empty());
    clock->advance(100ms);
    analytics.capture(ProductEvent::appOpened, {}, minute);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(delivered->names(), (std::vector<std::string> { "app_opened" }));
    // An ended worker is replaced only after another 10 s; meanwhile the old one drops events.
    lastTransport->running = false;
    analytics.capture(ProductEvent::appOpened, {}, minute);
    EXPECT_EQ(attempts, 2);
    // The second attempt was made at 10 s of uptime, so the third is due at 20 s. The event date
    // never changes in this test and plays no part in the wait.
    clock->advance(10s);
    analytics.capture(ProductEvent::appOpened, {}, minute);
    EXPECT_EQ(attempts, 3);
}

TEST_F(ProductAnalyticsTest, PermitsCollectionTable)
{
    struct Row {
        std::vector<std::string> arguments;
        bool permitted;
    };
    // The fourth row is refused for its executable path alone, so argument zero counts too. The
    // last row shows that matching respects case, and the one before it that the Electron helper
    // is not refused.
    const Row rows[] = {
        { { "/opt/OrvekNative" }, true },
        { { "/opt/OrvekNative", "--snapshot-light" }, false },
        { { "/opt/OrvekNative", "--verify-audio", "/a", "/b" }, false },
        { { "/tmp/fixture-runs/OrvekNative" }, false },
        { { "/opt/OrvekNative", "--electron-helper" }, true },
        { { "/opt/OrvekNative", "--Verify" }, true },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ProductAnalytics::permitsCollection(row.arguments), row.permitted) << row.arguments.back();
    }
    auto forbidden = make({ "/opt/OrvekNative", "--verify-audio" });
    // Refused arguments keep even the constructor from creating a transport.
    EXPECT_EQ(attempts, 0);
    forbidden.capture(ProductEvent::appOpened, {}, minute);
    EXPECT_TRUE(delivered->payloads.empty());
}

TEST_F(ProductAnalyticsTest, ElectronModeDeliversThroughTheBridge)
{
    auto analytics = make({ "/opt/OrvekNative", "--electron-helper" });
    analytics.capture(ProductEvent::resultCopied, { { "trigger", "manual" } }, minute);
    // With the helper argument the worker factory is never called; both events, the activity
    // report included, take the bridge.
    EXPECT_EQ(attempts, 0);
    EXPECT_TRUE(delivered->payloads.empty());
    EXPECT_EQ(bridge->delivered.names(), (std::vector<std::string> { "app_active", "result_copied" }));
}

TEST_F(ProductAnalyticsTest, LogDeliveryMergesContextFields)
{
    std::vector<std::pair<std::string, platform::Json>> logged;
    ProductAnalytics::Dependencies dependencies;
    dependencies.arguments = { "/opt/OrvekNative" };
    dependencies.clock = clock;
    dependencies.contextFields = { { "app_version", "unknown" }, { "platform", "macos" } };
    ProductAnalytics analytics("1.4.2",
        [&logged](const std::string& event, const platform::Json& parameters) { logged.emplace_back(event, parameters); },
        dependencies);
    // The log callback receives the activity report first, so the event under test is at index 1.
    analytics.capture(ProductEvent::resultCopied, { { "trigger", "manual" } }, minute);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1].first, "result_copied");
    // The version given to the constructor replaces the "unknown" of the context fields. The
    // platform field passes through unchanged, and the event's own parameter is added beside them.
    EXPECT_EQ(logged[1].second,
        (platform::Json { { "app_version", "1.4.2" }, { "platform", "macos" }, { "trigger", "manual" } }));
}

} // namespace
} // namespace orvek
