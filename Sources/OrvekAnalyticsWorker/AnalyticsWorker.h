#pragma once

// The analytics worker: a helper process that records the application's product events with the
// analytics client. It reads analytics lines on its standard input and logs each event, with the
// installation's context merged in, under fixed consent settings.
//
// run() is the whole process: the start-up gate (exit status 1, before any client call), the
// client's set-up, then a reader thread that posts every decoded line to the main loop in reading
// order and, at end of input or a read error, a final task that ends the loop (exit status 0).
// The worker writes nothing on standard output or standard error.
//
// AnalyticsWorker itself (set-up and event handling) runs on one thread, the main loop's.

#include "CaptureCore/Services/AnalyticsPayload.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Json/Json.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Process/Environment.h"
#include "Platform/RemoteServices/AnalyticsClient.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

class AnalyticsWorker {
public:
    static constexpr const char* enabledKey = "OrvekAnalyticsEnabled";
    // The analytics client's debug-enabling launch switch.
    static constexpr const char* debugEnabledSwitch = "-FIRDebugEnabled";
    // Merged parameters above this count lose "user_agent".
    static constexpr std::size_t maximumEventParameters = 24;

    // The gate: the client options when the worker may run, nothing when it must refuse.
    [[nodiscard]] static std::optional<platform::ServiceOptions> admit(
        const platform::Bundle& bundle, const platform::Environment& environment);
    // Whether the home folder is the sandbox container of the bundle identifier.
    [[nodiscard]] static bool isContainerHome(std::string_view home, const std::optional<std::string>& bundleID);

    // Sets the client up (every step after the gate, before the reader starts).
    AnalyticsWorker(platform::AnalyticsClient& client, const platform::ServiceOptions& options,
        const platform::Bundle& bundle, const platform::Environment& environment,
        const std::vector<std::string>& arguments, platform::PreferencesStore& preferences);

    // Records one event: settings as user properties, then the event with the context merged in.
    void handle(const AnalyticsPayload& payload);

    [[nodiscard]] bool isDebug() const { return m_debug; }

    // The worker process: arguments without the program name; the exit status.
    [[nodiscard]] static int run(const std::vector<std::string>& arguments);

private:
    platform::AnalyticsClient& m_client;
    std::map<std::string, std::string> m_context;
    bool m_debug = false;
};

} // namespace orvek
