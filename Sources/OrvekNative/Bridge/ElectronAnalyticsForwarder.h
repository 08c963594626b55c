#pragma once

// The analytics delivery of Electron mode: each valid product event becomes one payload object
// that the Electron host writes as an "analytics" event line:
//   {"event": raw event name, "parameters": {text: text}, "context": the nine context fields,
//    "installationID": the installation identifier}
// The context is computed for the main bundle and the process environment on every event.
//
// Events can arise before the host exists (while the app model is being built), so the output
// and the queue are process-wide: until the host installs its output, up to 128 payloads wait in
// arrival order and any further one is dropped (the oldest stay); the host then takes them with
// takePending() and writes them in order. Invalid payloads are dropped silently.
//
// The installation identifier is the one in the process's preferences (AnalyticsIdentity). While
// none is stored and the main bundle is the product's ("com.mivoscorp.orvek" or its ".dev"
// build), the identifier the analytics worker stored in its own preferences is adopted first, so
// that Electron-mode events carry the identifier the worker already reports. The worker keeps its
// preferences under its own home, "<application-support root>/Library/Containers/<bundle
// identifier>/Data" (workerHome()), in the domain named after the bundle identifier; the caller
// passes the preferences folder of that home. Only a text that parses as a UUID is adopted, stored
// unchanged; every failure on the way is silent and a new identifier is made instead. Once an
// identifier is stored the worker's file is not read again.
//
// Main loop only, like its callers (product analytics and the host's start); it has no lock.

#include "OrvekNative/Bridge/ElectronAnalyticsBridge.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Json/Json.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Process/Environment.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

class ElectronAnalyticsForwarder final : public ElectronAnalyticsBridge {
public:
    // Writes one payload object as an "analytics" event line.
    using Output = std::function<void(const platform::Json& payload)>;

    static constexpr std::size_t maximumPending = 128;
    // The bundle identifiers whose analytics worker may already hold an identifier.
    static constexpr const char* productIdentifier = "com.mivoscorp.orvek";
    static constexpr const char* developmentIdentifier = "com.mivoscorp.orvek.dev";

    // `defaults`: the process's standard preferences. `bundle`: the main bundle.
    // `workerPreferences`: the preferences folder of the analytics worker's home.
    ElectronAnalyticsForwarder(std::shared_ptr<platform::PreferencesStore> defaults, platform::Bundle bundle,
        platform::Environment environment, std::filesystem::path workerPreferences);

    void send(const AnalyticsPayload& payload) override;

    // The process-wide output. The host installs it once, before taking the queue; an empty
    // function makes events queue again.
    static void installOutput(Output output);
    // Empties the queue and returns what it held, oldest first.
    [[nodiscard]] static std::vector<platform::Json> takePending();

    // The home folder the analytics worker runs with.
    [[nodiscard]] static std::filesystem::path workerHome(
        const std::filesystem::path& applicationSupportRoot, std::string_view bundleIdentifier);

private:
    [[nodiscard]] std::string identity() const;

    std::shared_ptr<platform::PreferencesStore> m_defaults;
    platform::Bundle m_bundle;
    platform::Environment m_environment;
    std::filesystem::path m_workerPreferences;
};

} // namespace orvek
