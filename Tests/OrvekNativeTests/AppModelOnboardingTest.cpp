// Accepting the legal terms (which creates the product services), the first-run events and the
// onboarding and activity analytics of the model.

#include "AppServicesTestSupport.h"

#include "OrvekNative/Services/LegalAcceptance.h"

namespace orvek {
namespace {

using Json = platform::Json;

// Takes a model through acceptance of the legal terms and checks what it then stores, creates and
// sends. The fixture replaces the factory that makes the product services, so the tests can count
// its calls and read the analytics from their own transport. A test usually prepares the
// preferences, accepts a version, lets the scheduler run and compares the recorded events with the
// flags left behind. Preferences and transport outlive each model built within a test, so a second
// model there sees what the first one stored, and recorded events must be cleared before a later
// step is counted.
constexpr const char* onboardingFirstLaunchPendingKey = "orvek.analytics.firstLaunchPending";

class AppModelOnboardingTest : public testing::AppServicesFixture {
protected:
    // A model whose product services, once made, report to the test's transport.
    std::shared_ptr<AppModel> onboardingModel(bool servicesRequested = true)
    {
        auto given = dependencies();
        // The outer lambda reaches the fixture through `this` to count the call, while the inner
        // one holds its own copy of the transport handle and does not go through the fixture.
        given.makeServices = [this](const std::shared_ptr<AppModel>& owner) {
            auto services = testDependencies();
            services.bundle = bundle(testing::fullConfiguration);
            auto transport = this->transport;
            services.analytics.makeTransport = [transport] { return transport; };
            ++servicesMade;
            return AppServices::create(owner, std::nullopt, services);
        };
        auto made = AppModel::create(given);
        // Must be set before the terms are accepted, because acceptance is the point at which the
        // services are made. With false the model accepts but stays without services.
        made->servicesRequested = servicesRequested;
        return made;
    }

    // The events sent, without the coordinator's own app_opened and the activity markers.
    std::vector<std::string> modelEvents() const
    {
        // Keeps the order of sending, so a test can compare an exact list without depending on
        // when the start and activity events arrive.
        std::vector<std::string> events;
        for (const auto& event : transport->events) {
            if (event != "app_opened" && event != "app_active") {
                events.push_back(event);
            }
        }
        return events;
    }

    // Counts calls of the factory, not models, over the whole test.
    int servicesMade = 0;
};

TEST_F(AppModelOnboardingTest, FirstRunSendsSnapshotFirstLaunchAndConsentInOrderOnce)
{
    // The flag has to be stored before acceptance, since the report sent at acceptance reads it
    // and uses it up.
    preferences->setBoolean(onboardingFirstLaunchPendingKey, true);
    model = onboardingModel();
    model->acceptLegal(LegalAcceptance::currentVersion);
    EXPECT_TRUE(model->legalAccepted);
    EXPECT_TRUE(LegalAcceptance::isAccepted(*preferences, scheduler.clock()->date()));
    ASSERT_TRUE(model->appServices);
    // Compared before the scheduler runs, so the three events must already have reached the
    // transport when acceptLegal returns.
    EXPECT_EQ(modelEvents(), (std::vector<std::string> { "settings_snapshot", "first_launch", "consent_accepted" }));
    EXPECT_FALSE(preferences->object(onboardingFirstLaunchPendingKey));
    // Payloads and event names are recorded side by side. Equal sizes make sure the loop below
    // does not miss a snapshot that was recorded only by name.
    ASSERT_EQ(transport->payloads.size(), transport->events.size());
    for (const auto& payload : transport->payloads) {
        if (payload.event == ProductEvent::settingsSnapshot) {
            EXPECT_EQ(payload.parameters, model->analyticsSettings());
        }
    }

    // A second acceptance changes nothing and sends nothing.
    model->acceptLegal(LegalAcceptance::currentVersion);
    // Lets anything the second acceptance might have queued come out first; the total must still
    // be the 3 events of the first acceptance.
    scheduler.runUntilIdle();
    EXPECT_EQ(modelEvents().size(), 3u);
    EXPECT_EQ(servicesMade, 1);
}

TEST_F(AppModelOnboardingTest, RefusedVersionAndServicesNotRequested)
{
    preferences->setBoolean(onboardingFirstLaunchPendingKey, true);
    model = onboardingModel();
    // A version other than the current one is refused before anything is stored or made, even
    // though this model has its services requested.
    model->acceptLegal("2020-01-01");
    scheduler.runUntilIdle();
    EXPECT_FALSE(model->legalAccepted);
    EXPECT_FALSE(preferences->object(LegalAcceptance::key));
    EXPECT_FALSE(model->appServices);

    // Without requested services the acceptance is stored, nothing is sent, and the first-launch
    // flag waits for a later report.
    model = onboardingModel(false);
    model->acceptLegal(LegalAcceptance::currentVersion);
    scheduler.runUntilIdle();
    EXPECT_TRUE(model->legalAccepted);
    EXPECT_TRUE(LegalAcceptance::isAccepted(*preferences, scheduler.clock()->date()));
    EXPECT_FALSE(model->appServices);
    // The counter covers both models of this test, so zero also shows that the refused acceptance
    // made no services.
    EXPECT_EQ(servicesMade, 0);
    EXPECT_TRUE(transport->events.empty());
    EXPECT_EQ(preferences->boolean(onboardingFirstLaunchPendingKey), true);
}

TEST_F(AppModelOnboardingTest, OnboardingIsRecordedOnceAndOnlyWithAnalytics)
{
    model = onboardingModel();
    // Before the services exist neither call may leave a trace. If the recorded key were written
    // here, the real completion later in the test would be taken for a repeat and its event lost.
    model->trackOnboardingCompleted();
    model->trackActivity("foreground");
    EXPECT_FALSE(preferences->object(AppModel::onboardingRecordedKey));

    model->acceptLegal(LegalAcceptance::currentVersion);
    scheduler.runUntilIdle();
    // Drops the events of the acceptance itself, so that the list below holds just what the two
    // completion calls send.
    transport->events.clear();
    model->trackOnboardingCompleted();
    model->trackOnboardingCompleted();
    EXPECT_EQ(modelEvents(), std::vector<std::string> { "onboarding_completed" });
    EXPECT_EQ(preferences->boolean(AppModel::onboardingRecordedKey), true);

    // A later installation run with the flag set sends it no more.
    model = onboardingModel();
    model->acceptLegal(LegalAcceptance::currentVersion);
    // The second model shares the preferences with the first. Its acceptance events are cleared,
    // and the key stored earlier then has to suppress the completion event.
    transport->events.clear();
    model->trackOnboardingCompleted();
    EXPECT_TRUE(modelEvents().empty());
}

TEST_F(AppModelOnboardingTest, ActivityReachesProductAnalyticsWithItsSource)
{
    model = onboardingModel();
    model->acceptLegal(LegalAcceptance::currentVersion);
    scheduler.runUntilIdle();
    // Activity counts at most once a minute.
    scheduler.clock()->setDate(scheduler.clock()->date().addingTimeInterval(120));
    // The clock has moved on by 120 s, twice the one-minute limit, so activity counted during
    // start-up cannot swallow the call below. Clearing the payloads leaves that call's payload at
    // index 0.
    transport->payloads.clear();
    model->trackActivity("interaction");
    ASSERT_EQ(transport->payloads.size(), 1u);
    EXPECT_EQ(transport->payloads[0].event, ProductEvent::appActive);
    EXPECT_EQ(transport->payloads[0].parameters.at("activity_source"), "interaction");
}

TEST_F(AppModelOnboardingTest, ServicesCarryTheBundleVersion)
{
    // The standard services, on a bundle without service configuration: nothing is contacted.
    for (auto [info, version] : { std::pair { Json { { "CFBundleShortVersionString", "2.3.4" } }, "2.3.4" },
             std::pair { Json::object(), "0.0.0" } }) {
        SCOPED_TRACE(version);
        // Unlike the fixture's helper this leaves makeServices as the dependencies give it, so the
        // version comes from the bundle's information. An empty object has no version entry and
        // gives "0.0.0".
        auto given = dependencies();
        given.bundle = platform::Bundle(folder / "Plain.app", info);
        model = AppModel::create(given);
        model->servicesRequested = true;
        model->acceptLegal(LegalAcceptance::currentVersion);
        ASSERT_TRUE(model->appServices);
        EXPECT_EQ(model->appServices->version(), version);
        // The model is released before the scheduler is drained, so work still queued by its
        // services runs out before the next row starts.
        model.reset();
        scheduler.runUntilIdle();
        // The preferences outlive the model; without the removal the second row would begin with
        // the acceptance stored by the first.
        preferences->removeObject(LegalAcceptance::key);
    }
}

} // namespace
} // namespace orvek
