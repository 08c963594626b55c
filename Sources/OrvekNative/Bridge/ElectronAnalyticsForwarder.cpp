/*
 * Turns each valid event into a JSON object and either passes it to the installed output or queues
 * it. Output and queue live in one process-wide state, so every forwarder and the static methods
 * work on the same pair.
 */
#include "OrvekNative/Bridge/ElectronAnalyticsForwarder.h"

#include "CaptureCore/Services/AnalyticsEnvironment.h"
#include "CaptureCore/Services/AnalyticsIdentity.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/UUID/UUID.h"

#include <cassert>
#include <utility>

namespace orvek {

using platform::Json;

namespace {

struct Shared {
    ElectronAnalyticsForwarder::Output output;
    std::vector<Json> pending;
};

// Touched only on the main loop.
Shared& shared()
{
    assert(platform::MainLoop::shared().isCurrent() && "Electron analytics run on the main loop");
    static Shared state;
    return state;
}

} // namespace

ElectronAnalyticsForwarder::ElectronAnalyticsForwarder(std::shared_ptr<platform::PreferencesStore> defaults,
    platform::Bundle bundle, platform::Environment environment, std::filesystem::path workerPreferences)
    : m_defaults(std::move(defaults))
    , m_bundle(std::move(bundle))
    , m_environment(std::move(environment))
    , m_workerPreferences(std::move(workerPreferences))
{
}

void ElectronAnalyticsForwarder::send(const AnalyticsPayload& payload)
{
    // Fetched before the validity check, so the main loop assertion also covers payloads that are
    // then dropped.
    auto& state = shared();
    if (!payload.isValid()) {
        return;
    }
    Json object = Json::object();
    object["event"] = toString(payload.event);
    object["parameters"] = Json(payload.parameters);
    object["context"] = Json(AnalyticsEnvironment::fields(m_bundle, m_environment));
    object["installationID"] = identity();
    // With an output installed the queue is bypassed, even if older payloads still wait in it.
    if (state.output) {
        state.output(object);
    } else if (state.pending.size() < maximumPending) {
        state.pending.push_back(std::move(object));
    }
}

void ElectronAnalyticsForwarder::installOutput(Output output)
{
    // Installing does not flush the queue: the host must call takePending() before further events
    // are sent, or those would overtake the waiting ones.
    shared().output = std::move(output);
}

std::vector<Json> ElectronAnalyticsForwarder::takePending()
{
    // The exchange leaves an empty queue behind, so a second call returns nothing until more
    // events are queued.
    return std::exchange(shared().pending, {});
}

std::filesystem::path ElectronAnalyticsForwarder::workerHome(
    const std::filesystem::path& applicationSupportRoot, std::string_view bundleIdentifier)
{
    return applicationSupportRoot / "Library" / "Containers" / bundleIdentifier / "Data";
}

std::string ElectronAnalyticsForwarder::identity() const
{
    // Any stored string skips the adoption, whether or not it parses as a UUID.
    if (!m_defaults->string(AnalyticsIdentity::key)) {
        auto identifier = m_bundle.bundleIdentifier();
        if (identifier && (*identifier == productIdentifier || *identifier == developmentIdentifier)) {
            Json worker = platform::FilePreferences::readDomain(m_workerPreferences, *identifier);
            auto stored = worker.find(AnalyticsIdentity::key);
            // The type test must precede get_ref, which throws for a value that is not a string.
            if (stored != worker.end() && stored->is_string()
                && platform::UUID::fromString(stored->get_ref<const std::string&>())) {
                // Stored before load() runs below, so load() finds the adopted identifier in the
                // preferences.
                m_defaults->setString(AnalyticsIdentity::key, stored->get<std::string>());
            }
        }
    }
    return AnalyticsIdentity::load(*m_defaults);
}

} // namespace orvek
