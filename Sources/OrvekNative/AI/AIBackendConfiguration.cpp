/*
 * Builds the AI client for one of two carriers. In Electron mode the client gets a transport that
 * hands requests to the relay and notes refused statuses on the way back. Otherwise the endpoint
 * is settled first, from the environment or the bundle's configuration, and then a token may be
 * chosen for it. That order matters, because the credential file is accepted only for the endpoint
 * in use.
 */
#include "OrvekNative/AI/AIBackendConfiguration.h"

#include "CaptureCore/AI/AIProcessingError.h"
#include "OrvekNative/AI/AIPrivateCredential.h"
#include "OrvekNative/Bridge/ElectronNetwork.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Executors.h"
#include "Platform/Files/BoundedRead.h"
#include "Platform/Json/Json.h"
#include "Platform/Network/UrlComponents.h"

namespace orvek {

namespace {

using platform::Awaitable;

std::optional<std::string> variable(const platform::Environment& environment, const char* name)
{
    auto found = environment.find(name);
    if (found == environment.end()) {
        return std::nullopt;
    }
    return found->second;
}

// AppServices.json as an object; anything else counts as no configuration.
platform::Json servicesConfiguration(const platform::Bundle& bundle)
{
    // A missing, oversized, malformed or non-object file ends as an empty object, so provider()
    // has a single failure to handle: no endpoint.
    auto url = bundle.url("AppServices", "json");
    if (!url) {
        return platform::Json::object();
    }
    auto bytes = platform::files::readBoundedFile(*url, AIBackendConfiguration::maximumConfigurationBytes);
    if (!bytes) {
        return platform::Json::object();
    }
    try {
        platform::Json json = platform::parseJson(*bytes);
        return json.is_object() ? json : platform::Json::object();
    } catch (const std::exception&) {
        return platform::Json::object();
    }
}

// Looks up the network for each request, so a bridge that is absent fails that request and not the
// building of the client.
Awaitable<AIHTTPClient::TransportResult> defaultRelay(platform::HttpsRequest request)
{
    auto network = ElectronNetwork::shared();
    if (!network) {
        throw AIProcessingError(AIProcessingError::Case::unavailable);
    }
    co_return co_await platform::detail::enterOn<AIHTTPClient::TransportResult>(
        platform::mainExecutor(), network->call(std::move(request)));
}

} // namespace

std::shared_ptr<AIHTTPClient> AIBackendConfiguration::provider(const platform::Bundle& bundle,
    const platform::Environment& environment, const std::optional<std::filesystem::path>& credentialURL,
    bool electron, std::shared_ptr<AIProviderRefusal> refusal, Relay relay,
    std::shared_ptr<platform::HttpsSession> session)
{
    if (electron) {
        Relay carrier = relay ? std::move(relay) : Relay(&defaultRelay);
        // The carrier and the refusal record are captured by value, because the transport outlives
        // this call. The status is recorded before the client sees the result; a null refusal
        // turns recording off.
        AIHTTPClient::Transport transport
            = [carrier, refusal](platform::HttpsRequest request) -> Awaitable<AIHTTPClient::TransportResult> {
            AIHTTPClient::TransportResult result = co_await carrier(std::move(request));
            if (refusal) {
                refusal->record(result.status);
            }
            co_return result;
        };
        return std::make_shared<AIHTTPClient>(electronRelay, nullptr, std::move(transport));
    }

    std::string endpoint;
    // The test is for presence, not content: an empty ORVEK_AI_ENDPOINT hides both other sources
    // and ends in the unavailable error below.
    if (auto value = variable(environment, "ORVEK_AI_ENDPOINT")) {
        endpoint = *value;
    } else if (auto earlier = variable(environment, "QUENBY_AI_ENDPOINT")) {
        endpoint = *earlier;
    } else {
        platform::Json configuration = servicesConfiguration(bundle);
        auto member = configuration.find("aiEndpoint");
        if (member != configuration.end() && member->is_string()) {
            endpoint = member->get<std::string>();
        }
    }
    if (endpoint.empty() || !platform::UrlComponents::parse(endpoint)) {
        throw AIProcessingError(AIProcessingError::Case::unavailable);
    }

    std::optional<std::string> token;
    // Outside the development profile the token stays unset even when the token variables exist,
    // and requests go out without authorization.
    if (AppIdentity::from(bundle).isDevelopment()) {
        if (auto value = variable(environment, "ORVEK_AI_ACCESS_TOKEN")) {
            token = *value;
        } else if (auto earlier = variable(environment, "QUENBY_AI_ACCESS_TOKEN")) {
            token = *earlier;
        } else if (credentialURL) {
            // Reached only when neither variable is present; a file written for another endpoint
            // gives no token.
            token = AIPrivateCredential::token(endpoint, *credentialURL);
        }
    }
    // Holds its own copy of the token, fixed for the client's lifetime. No token means no header
    // value, which differs from an empty token.
    AIHTTPClient::Authorization authorization = [token]() -> Awaitable<std::optional<std::string>> {
        if (!token) {
            co_return std::nullopt;
        }
        co_return "Bearer " + *token;
    };
    return std::make_shared<AIHTTPClient>(endpoint, std::move(session), nullptr, std::move(authorization));
}

const OrvekDiagnosticLogger& aiDiagnostics()
{
    // Created on first use and shared by later callers; the language makes this initialisation
    // thread-safe.
    static const OrvekDiagnosticLogger logger("ai.orvek.diagnostics", "AIController");
    return logger;
}

} // namespace orvek
