#pragma once

// Builds a fresh AI provider before every AI run; nothing is cached.
//
// Electron mode: every request goes to the fixed relay endpoint electronRelay and is carried by
// the relay (the front end makes the exchange); no Authorization header is ever set, and nothing
// else is read (environment, AppServices.json, profile, credential file). HTTP 401 and 429
// answers are recorded in the run's AIProviderRefusal. The relay URL never reaches the HTTPS
// session: its host is a reserved ".invalid" name that cannot resolve.
//
// Window application: the endpoint is ORVEK_AI_ENDPOINT, else QUENBY_AI_ENDPOINT, else the string
// member "aiEndpoint" of the bundle resource AppServices.json; a variable that is present wins
// even when empty. A bearer token is used only when the bundle's profile is "development":
// ORVEK_AI_ACCESS_TOKEN, else QUENBY_AI_ACCESS_TOKEN, else the developer credential file
// (AIPrivateCredential); an empty variable gives the header value "Bearer ".
//
// provider() runs on the main loop; it throws AIProcessingError::unavailable when no usable
// endpoint is configured.

#include "CaptureCore/AI/AIHTTPClient.h"
#include "OrvekNative/AI/AIProviderRefusal.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Process/Environment.h"
#include "SupportCore/OrvekDiagnosticLogger.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace orvek {

class AIBackendConfiguration {
public:
    AIBackendConfiguration() = delete;

    // The fixed relay endpoint of Electron mode.
    static constexpr const char* electronRelay = "https://relay.invalid/ai";
    // The largest AppServices.json read.
    static constexpr std::size_t maximumConfigurationBytes = 1024 * 1024;

    using Relay = AIHTTPClient::Transport;

    // `credentialURL`: the developer credential file (nothing: none). `relay`: nothing for the
    // default, which hops to the main loop and calls ElectronNetwork::shared().
    // `session`: the HTTPS session of the window application's client (nothing: its own).
    [[nodiscard]] static std::shared_ptr<AIHTTPClient> provider(const platform::Bundle& bundle,
        const platform::Environment& environment, const std::optional<std::filesystem::path>& credentialURL,
        bool electron, std::shared_ptr<AIProviderRefusal> refusal, Relay relay = nullptr,
        std::shared_ptr<platform::HttpsSession> session = nullptr);
};

// The diagnostic logger of the application's AI steps (category "AIController").
[[nodiscard]] const OrvekDiagnosticLogger& aiDiagnostics();

} // namespace orvek
