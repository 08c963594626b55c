#pragma once

// The remote configuration client the policy client uses: settings, default values, fetch,
// activation, the value of a key with its source, and realtime update listeners.
//
// HttpsRemoteConfig is the real back end: one GET of a JSON document (an object of key -> text)
// from an https address over the HTTPS session, with the fetch timeout and a 64 KiB streaming
// cut. A key present in the activated document is a remote value; otherwise its default, else
// the static empty value. It has no realtime channel: listeners are kept but never called (the
// periodic refresh does the work). Its members run on the caller's executor (the main loop).

#include "Platform/Async/Forward.h"
#include "Platform/Core/Error.h"
#include "Platform/Network/HttpsSession.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvek::platform {

class RemoteConfigError : public Error {
public:
    explicit RemoteConfigError(std::string detail)
        : Error("The remote configuration could not be fetched.")
        , detail(std::move(detail))
    {
    }
    std::string detail; // for the log
};

class RemoteConfig {
public:
    enum class Source { remote, defaultValue, staticValue };
    enum class FetchStatus { success, failure, throttled };
    struct Value {
        std::vector<std::uint8_t> bytes;
        Source source = Source::staticValue;
    };
    struct Settings {
        std::chrono::seconds minimumFetchInterval { 300 };
        std::chrono::seconds fetchTimeout { 15 };
    };
    // Called with the changed keys, or with nothing on an error.
    using Listener = std::function<void(std::optional<std::set<std::string>> changedKeys)>;

    virtual ~RemoteConfig() = default;

    virtual void apply(Settings settings) = 0;
    virtual void setDefault(const std::string& key, const std::string& value) = 0;
    [[nodiscard]] virtual Awaitable<void> ensureInitialized() = 0;
    // Throws on failure; a status other than success without an error is possible.
    [[nodiscard]] virtual Awaitable<FetchStatus> fetch(std::chrono::seconds expiration) = 0;
    // Makes the fetched values current; answers whether anything changed. Throws on failure.
    [[nodiscard]] virtual Awaitable<bool> activate() = 0;
    [[nodiscard]] virtual Value value(const std::string& key) const = 0;
    // The listener stays registered while the returned handle lives.
    [[nodiscard]] virtual std::shared_ptr<void> addListener(Listener listener) = 0;
};

class HttpsRemoteConfig final : public RemoteConfig {
public:
    static constexpr std::size_t maximumDocumentBytes = 64 * 1024;

    HttpsRemoteConfig(std::string documentURL, std::shared_ptr<HttpsSession> session);

    void apply(Settings settings) override;
    void setDefault(const std::string& key, const std::string& value) override;
    Awaitable<void> ensureInitialized() override;
    Awaitable<FetchStatus> fetch(std::chrono::seconds expiration) override;
    Awaitable<bool> activate() override;
    Value value(const std::string& key) const override;
    std::shared_ptr<void> addListener(Listener listener) override;

private:
    std::string m_url;
    std::shared_ptr<HttpsSession> m_session;
    Settings m_settings;
    std::map<std::string, std::string> m_defaults;
    std::optional<std::map<std::string, std::string>> m_fetched;
    std::map<std::string, std::string> m_active;
};

} // namespace orvek::platform
