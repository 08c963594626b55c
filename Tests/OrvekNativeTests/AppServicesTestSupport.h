#pragma once

// An application model (AppModelTestSupport.h) with product services started on a temporary
// bundle: the test's clock, service registry, analytics settings and scripted remote
// configuration, and a transport that keeps what product analytics sends.

#include "AppModelTestSupport.h"
#include "OrvekNative/Services/AppServices.h"
#include "OrvekNative/Services/ProductAnalytics.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/PropertyList/PropertyList.h"
#include "ScriptedRemoteConfig.h"

#include <tuple>

namespace orvek::testing {

inline const char* const fullConfiguration = R"({"enabled":true,"gaEnabled":true,"remoteConfigEnabled":true,
    "updateDownloadURL":"https://downloads.example/orvek/latest"})";
inline const char* const policyDocument = R"({"min":"1.0.0","latest":"1.4.0"})";

// Keeps every payload product analytics sends, and its event names.
class RecordingTransport final : public ProductAnalytics::Transport {
public:
    std::vector<std::string> events;
    std::vector<AnalyticsPayload> payloads;
    void send(const AnalyticsPayload& payload) override
    {
        events.push_back(toString(payload.event));
        payloads.push_back(payload);
    }
    bool isRunning() const override { return true; }
};

// One reported setting change: name, previous value, new value.
using SettingChangeReport = std::tuple<std::string, std::string, std::string>;

class AppServicesFixture : public AppModelFixture {
protected:
    // The setting changes reported since the last call, once the main loop is idle.
    std::vector<SettingChangeReport> reports()
    {
        scheduler.runUntilIdle();
        std::vector<SettingChangeReport> found;
        for (const auto& payload : transport->payloads) {
            if (payload.event == ProductEvent::settingChanged) {
                const auto& parameters = payload.parameters;
                found.emplace_back(parameters.at("setting_name"), parameters.at("previous_value"),
                    parameters.at("new_value"));
            }
        }
        transport->payloads.clear();
        return found;
    }

    // An application bundle with the given AppServices.json (nothing: none) and service options.
    platform::Bundle bundle(std::optional<std::string> configuration, bool withOptions = true)
    {
        auto root = folder / ("Orvek" + std::to_string(++m_bundles) + ".app");
        auto resources = root / "Contents" / "Resources";
        platform::files::createDirectory(resources, platform::files::IntermediateDirectories::create);
        if (configuration) {
            platform::files::writeFile(
                resources / "AppServices.json", *configuration, platform::files::WriteOption::plain);
        }
        if (withOptions) {
            platform::Json options { { "BUNDLE_ID", "com.mivoscorp.orvek" }, { "PROJECT_ID", "orvek-app" },
                { "GCM_SENDER_ID", "123" }, { "GOOGLE_APP_ID", "1:123:ios:abc" },
                { "API_KEY", "AIza" + std::string(35, 'k') } };
            platform::files::writeFile(resources / "GoogleService-Info.plist",
                platform::writeBinaryPropertyList(options), platform::files::WriteOption::plain);
        }
        return platform::Bundle(root,
            platform::Json {
                { "CFBundleIdentifier", "com.mivoscorp.orvek" }, { "CFBundleShortVersionString", "1.0.0" } });
    }

    // The test's clock, registry, settings and remote configuration; the main bundle and the
    // worker transport of the defaults.
    AppServices::Dependencies testDependencies()
    {
        AppServices::Dependencies dependencies;
        dependencies.arguments = { "/opt/Orvek/OrvekNative" };
        dependencies.clock = scheduler.clock();
        dependencies.registry = &registry;
        dependencies.analyticsSettings = &analyticsSettings;
        auto remote = this->remote;
        dependencies.remoteConfig = [remote](const platform::ServiceApplication&) { return remote; };
        return dependencies;
    }

    std::shared_ptr<AppServices> start(std::optional<std::string> configuration)
    {
        auto dependencies = testDependencies();
        dependencies.bundle = bundle(std::move(configuration));
        auto transport = this->transport;
        dependencies.analytics.makeTransport = [transport] { return transport; };
        auto services = AppServices::create(model, std::nullopt, dependencies);
        model->appServices = services;
        return services;
    }

    void refresh(const std::shared_ptr<AppServices>& services, bool force)
    {
        auto task = platform::Task<void>::spawn(
            platform::mainExecutor(), [services, force]() { return services->refresh(force); });
        scheduler.runUntilIdle();
        ASSERT_TRUE(task.isFinished());
        task.result();
    }

    // Moves the wall clock forward by `span` (as after a sleep of the machine), then lets a minute
    // pass so that the timer ticks.
    void laterBy(std::chrono::seconds span)
    {
        scheduler.clock()->setDate(
            scheduler.clock()->date().addingTimeInterval(static_cast<double>(span.count())));
        scheduler.advance(std::chrono::seconds(60));
    }

    std::filesystem::path servicesFolder() const { return store->root().parent_path() / "Services"; }

    platform::ServiceRegistry registry;
    platform::AnalyticsSettings analyticsSettings;
    std::shared_ptr<ScriptedRemoteConfig> remote = std::make_shared<ScriptedRemoteConfig>();
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();

private:
    int m_bundles = 0;
};

} // namespace orvek::testing
