/*
 * Keeps a stored policy up to date through an injected fetch function. refresh() turns the fetch
 * result into one of four outcomes: bytes go to the store for acceptance, an "unchanged" answer
 * can renew the receipt for a policy already held, and no answer or an exception leaves both as
 * they were. firebase() builds that fetch function on a remote configuration client and adds a
 * listener that forces a refresh when the key changes.
 */
#include "OrvekNative/Services/AppPolicyClient.h"

#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Network/UrlComponents.h"

#include <regex>

namespace orvek {

AppPolicyClient::AppPolicyClient(
    std::string namespace_, const std::filesystem::path& cacheURL, platform::Date now, Fetch fetch)
    : m_store(cacheURL, std::move(namespace_))
    , m_freshness(cacheURL.parent_path() / AppPolicyFreshness::fileName, now)
    , m_fetch(std::move(fetch))
{
}

std::shared_ptr<AppPolicyClient> AppPolicyClient::firebase(const platform::ServiceApplication& app,
    const ServiceConfiguration& config, const std::filesystem::path& cacheURL,
    std::shared_ptr<platform::RemoteConfig> remote, std::shared_ptr<platform::Clock> clock)
{
    if (!config.remoteConfigEnabled || !isValidKey(config.remoteConfigKey) || !remote) {
        return nullptr;
    }
    const std::string key = config.remoteConfigKey;
    remote->apply(platform::RemoteConfig::Settings {});
    remote->setDefault(key, defaultPolicyValue);
    // The force flag is ignored here, since each call fetches with zero seconds. An unsuccessful
    // status gives nothing, which refresh() reports as skipped rather than failed.
    Fetch fetch = [remote, key](bool) -> platform::Awaitable<std::optional<Fetched>> {
        co_await remote->ensureInitialized();
        auto status = co_await remote->fetch(std::chrono::seconds(0));
        if (status != platform::RemoteConfig::FetchStatus::success) {
            co_return std::nullopt;
        }
        (void)co_await remote->activate();
        auto value = remote->value(key);
        // The default set above does not have the remote source, so it counts as "unchanged" and
        // is not offered to the store as a fetched policy.
        if (value.source != platform::RemoteConfig::Source::remote) {
            co_return Fetched {};
        }
        co_return Fetched { std::move(value.bytes) };
    };
    auto client = std::make_shared<AppPolicyClient>(
        namespaceFor(app.options.appID, key), cacheURL, clock->date(), std::move(fetch));
    // The client owns the listener, so a strong reference in the listener would form a cycle and
    // keep both alive.
    std::weak_ptr<AppPolicyClient> weak = client;
    client->m_listener = remote->addListener([weak, key, clock](std::optional<std::set<std::string>> changed) {
        if (!changed || !changed->contains(key)) {
            return;
        }
        // Called on a thread of the client library: the refresh itself runs on the main loop.
        platform::Task<void>::spawn(platform::mainExecutor(), [weak, clock]() -> platform::Awaitable<void> {
            if (auto client = weak.lock()) {
                (void)co_await client->refresh(clock->date(), true);
            }
        });
    });
    return client;
}

bool AppPolicyClient::isValidKey(std::string_view key)
{
    // regex_match must cover the whole key: "orvek_policy" passes, while "orvek_" alone and
    // "orvek_a-b" do not.
    static const std::regex pattern("orvek_[A-Za-z0-9_]{1,100}");
    return std::regex_match(key.begin(), key.end(), pattern);
}

std::string AppPolicyClient::namespaceFor(std::string_view appID, std::string_view key)
{
    return "firebase:" + std::string(appID) + ":" + std::string(key);
}

std::optional<std::string> AppPolicyClient::endpoint(std::string_view text)
{
    auto url = platform::UrlComponents::parse(text);
    if (!url || url->scheme != "https" || !text.starts_with("https:") || !url->host || url->host->empty() || url->user
        || url->password || url->query || url->fragment) {
        return std::nullopt;
    }
    return std::string(text);
}

platform::Awaitable<AppPolicyClient::Refresh> AppPolicyClient::refresh(platform::Date now, bool force)
{
    if (m_fetching) {
        co_return Refresh::skipped;
    }
    if (!force && m_lastAttempt) {
        // An attempt 299 s ago skips this one; exactly 300 s lets it through.
        double interval = now.timeIntervalSince(*m_lastAttempt);
        if (interval >= 0 && interval < skipWindowSeconds) {
            co_return Refresh::skipped;
        }
    }
    m_fetching = true;
    // Recorded before the fetch, so a failed attempt also starts the skip window.
    m_lastAttempt = now;
    // Keeps the client alive across the suspension.
    auto self = shared_from_this();
    // The copy lives in this coroutine's frame, so the captures that the fetch coroutine reads
    // stay valid while it is suspended, even if m_fetch were replaced.
    Fetch fetch = m_fetch;
    std::optional<Fetched> fetched;
    bool failed = false;
    try {
        fetched = co_await fetch(force);
    } catch (const std::exception&) {
        failed = true;
    }
    m_fetching = false;
    // Set after a failed fetch too. AppServices combines it with the receipt, so an expired
    // receipt starts to block once the first attempt has ended, whatever its result.
    m_checkedThisLaunch = true;
    if (failed) {
        co_return Refresh::failed;
    }
    if (!fetched) {
        co_return Refresh::skipped;
    }
    if (!fetched->policy) {
        // "Unchanged" confirms something only if the store already holds a validated policy;
        // otherwise the receipt must not be renewed.
        if (!m_store.validated()) {
            co_return Refresh::skipped;
        }
        m_freshness.verified(now);
        co_return Refresh::renewed;
    }
    // A rejected policy returns before the receipt is touched, so bad bytes cannot extend the
    // access period.
    if (!m_store.accept(*fetched->policy)) {
        co_return Refresh::rejected;
    }
    // The receipt is renewed before onChange runs, so the callback sees the new policy and the new
    // receipt together.
    m_freshness.verified(now);
    if (onChange) {
        onChange(m_store.policy());
    }
    co_return Refresh::renewed;
}

} // namespace orvek
