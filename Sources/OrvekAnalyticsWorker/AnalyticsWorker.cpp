/*
 * Runs the analytics process from its admission check to its last event. run() lets admit() decide
 * first, so a refused process exits with status 1 before a client exists. The constructor then
 * configures the client and stores the context fields, which handle() later merges into each
 * event. A reader thread decodes standard input but never touches the worker itself: it posts each
 * payload to the main loop, where handle() runs, so the worker's members need no lock.
 */
#include "OrvekAnalyticsWorker/AnalyticsWorker.h"

#include "CaptureCore/Services/AnalyticsEnvironment.h"
#include "CaptureCore/Services/AnalyticsIdentity.h"
#include "CaptureCore/Services/OrvekFirebaseIdentity.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Process/BoundedLineReader.h"

#include <algorithm>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace orvek {

namespace {

// A missing key gives nothing instead of an empty string, so the client can tell an absent
// property from an empty one.
std::optional<std::string> workerContextValue(const std::map<std::string, std::string>& context, const char* key)
{
    auto found = context.find(key);
    if (found == context.end())
        return std::nullopt;
    return found->second;
}

} // namespace

// Compares text only and resolves no symbolic link. For the identifier "a.b", the home
// "/Users/u/Library/Containers/a.b/Data/" loses its trailing slash and matches; a folder below
// Data does not.
bool AnalyticsWorker::isContainerHome(std::string_view home, const std::optional<std::string>& bundleID)
{
    if (!bundleID || bundleID->empty() || home.empty())
        return false;
    std::string normal = std::filesystem::path(home).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal.ends_with("/Library/Containers/" + *bundleID + "/Data");
}

// Each check can only refuse. run() depends on the first: after admission, HOME is present and the
// bundle identifier is neither missing nor empty, so it reads both without testing again.
std::optional<platform::ServiceOptions> AnalyticsWorker::admit(
    const platform::Bundle& bundle, const platform::Environment& environment)
{
    auto home = environment.find("HOME");
    if (home == environment.end() || !isContainerHome(home->second, bundle.bundleIdentifier()))
        return std::nullopt;
    // Only a JSON true admits; a missing key, the text "true" or the number 1 refuses.
    auto enabled = bundle.object(enabledKey);
    if (!enabled || !enabled->is_boolean() || !enabled->get<bool>())
        return std::nullopt;
    auto options = platform::ServiceOptions::read(bundle);
    if (!options)
        return std::nullopt;
    if (!OrvekFirebaseIdentity::valid(bundle.bundleIdentifier(), options->bundleID, options->projectID,
            options->senderID, options->appID, options->apiKey))
        return std::nullopt;
    return options;
}

AnalyticsWorker::AnalyticsWorker(platform::AnalyticsClient& client, const platform::ServiceOptions& options,
    const platform::Bundle& bundle, const platform::Environment& environment,
    const std::vector<std::string>& arguments, platform::PreferencesStore& preferences)
    : m_client(client)
{
    // Collection stays off until configuration, consent and context are in place, so nothing is
    // collected under unset consent. Keep this order.
    m_client.setCollectionEnabled(false);
    m_client.configure(options);
    m_client.setConsent({ { "analytics_storage", "granted" }, { "ad_storage", "denied" },
        { "ad_user_data", "denied" }, { "ad_personalization", "denied" } });
    m_context = AnalyticsEnvironment::fields(bundle, environment);
    m_client.setCollectionEnabled(true);
    m_client.setUserID(AnalyticsIdentity::load(preferences));
    m_client.setUserProperty("release_channel", workerContextValue(m_context, "release_channel"));
    m_client.setUserProperty("architecture", workerContextValue(m_context, "architecture"));
    auto identifier = bundle.bundleIdentifier();
    // Both conditions are needed: the switch has no effect on a bundle whose identifier does not
    // end in ".dev".
    m_debug = identifier && identifier->ends_with(".dev")
        && std::find(arguments.begin(), arguments.end(), debugEnabledSwitch) != arguments.end();
    if (m_debug)
        m_client.setDebugLogLevel();
}

void AnalyticsWorker::handle(const AnalyticsPayload& payload)
{
    const auto& settings = AnalyticsPayload::settings();
    // These two events carry settings under their own names, while settingChanged carries one as a
    // name and value pair: "setting_name" = "x" with "new_value" = "1" sets "cfg_x" to "1". Names
    // outside the known settings set no property.
    if (payload.event == ProductEvent::recordingStarted || payload.event == ProductEvent::settingsSnapshot) {
        for (const auto& [key, value] : payload.parameters) {
            if (settings.contains(key))
                m_client.setUserProperty("cfg_" + key, value);
        }
    } else if (payload.event == ProductEvent::settingChanged) {
        auto name = payload.parameters.find("setting_name");
        if (name != payload.parameters.end() && settings.contains(name->second)) {
            auto value = payload.parameters.find("new_value");
            m_client.setUserProperty("cfg_" + name->second,
                value == payload.parameters.end() ? std::nullopt : std::optional<std::string>(value->second));
        }
    }
    auto merged = platform::Json::object();
    for (const auto& [key, value] : m_context)
        merged[key] = value;
    // Written after the context, so the event's own value wins where both have a key.
    for (const auto& [key, value] : payload.parameters)
        merged[key] = value;
    // With 25 merged entries "user_agent" is dropped; with 24 it stays. "debug_mode" is added
    // after this count.
    if (merged.size() > maximumEventParameters)
        merged.erase("user_agent");
    if (m_debug)
        merged["debug_mode"] = 1;
    m_client.logEvent(toString(payload.event), merged);
}

int AnalyticsWorker::run(const std::vector<std::string>& arguments)
{
    try {
        auto bundle = platform::Bundle::main();
        auto environment = platform::processEnvironment();
        auto options = admit(bundle, environment);
        if (!options)
            return 1;
        std::filesystem::path home = environment.at("HOME");
        platform::RecordingAnalyticsClient client(platform::RecordingAnalyticsClient::fileIn(home));
        auto preferences
            = platform::FilePreferences::open(platform::preferencesFolder(home), *bundle.bundleIdentifier());
        AnalyticsWorker worker(client, *options, bundle, environment, arguments, *preferences);

        auto& loop = platform::MainLoop::shared();
        std::thread reader([&worker, &loop] {
            platform::BoundedLineReader::readAll(
                STDIN_FILENO, AnalyticsPayload::maximumLineBytes, [&worker, &loop](platform::BoundedLine line) {
                    // Overlong and undecodable lines are skipped, and reading goes on.
                    if (line.tooLong)
                        return;
                    if (auto payload = AnalyticsPayload::decode(line.text))
                        loop.post([&worker, payload = std::move(*payload)] { worker.handle(payload); });
                });
            // Posted after the last payload, so the events already queued are handled before the
            // loop ends.
            loop.post([&loop] { loop.stop(); });
        });
        loop.run();
        // The thread holds references to worker and loop, so it must end before the worker is
        // destroyed.
        reader.join();
        return 0;
    } catch (...) {
        return 1;
    }
}

} // namespace orvek
