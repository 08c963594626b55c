/*
 * Serves configuration text from the activated document first and the defaults second. fetch
 * downloads and checks a whole document and parks it in m_fetched, which value does not read;
 * activate then moves it into m_active. A failed fetch throws before it touches either map, so the
 * values in use and an earlier fetched document stay.
 */
#include "Platform/RemoteServices/RemoteConfig.h"

#include "Platform/Async/Task.h"
#include "Platform/Json/Json.h"

namespace orvek::platform {

HttpsRemoteConfig::HttpsRemoteConfig(std::string documentURL, std::shared_ptr<HttpsSession> session)
    : m_url(std::move(documentURL))
    , m_session(std::move(session))
{
}

void HttpsRemoteConfig::apply(Settings settings) { m_settings = settings; }

void HttpsRemoteConfig::setDefault(const std::string& key, const std::string& value) { m_defaults[key] = value; }

Awaitable<void> HttpsRemoteConfig::ensureInitialized() { co_return; }

Awaitable<RemoteConfig::FetchStatus> HttpsRemoteConfig::fetch(std::chrono::seconds)
{
    HttpsRequest request;
    request.url = m_url;
    request.method = "GET";
    request.timeout = m_settings.fetchTimeout;
    request.maximumResponseBytes = maximumDocumentBytes;
    // This copy in the coroutine frame keeps the session alive while the request is suspended.
    auto session = m_session;
    HttpsResponse response;
    try {
        response = co_await session->send(request);
    } catch (const HttpsError& error) {
        throw RemoteConfigError(error.detail);
    }
    if (response.status != 200) {
        throw RemoteConfigError("status " + std::to_string(response.status));
    }
    Json document;
    try {
        document = parseJson(response.body);
    } catch (const std::exception&) {
        throw RemoteConfigError("not JSON");
    }
    if (!document.is_object()) {
        throw RemoteConfigError("not an object");
    }
    // Collected apart from m_fetched so that one wrong value rejects the document: {"a":"1","b":2}
    // throws at b, and a is not kept.
    std::map<std::string, std::string> values;
    for (const auto& [key, value] : document.items()) {
        if (!value.is_string()) {
            throw RemoteConfigError("a value that is not text");
        }
        values.emplace(key, value.get<std::string>());
    }
    m_fetched = std::move(values);
    co_return FetchStatus::success;
}

Awaitable<bool> HttpsRemoteConfig::activate()
{
    if (!m_fetched) {
        co_return false;
    }
    // Compared before the move empties the source. Fetching the same values again answers false.
    bool changed = *m_fetched != m_active;
    m_active = std::move(*m_fetched);
    // A moved-from optional still holds a value, so without the reset the next activate would
    // install the leftover map.
    m_fetched.reset();
    co_return changed;
}

RemoteConfig::Value HttpsRemoteConfig::value(const std::string& key) const
{
    if (auto found = m_active.find(key); found != m_active.end()) {
        // An activated key with empty text still counts as remote and hides its default.
        return { { found->second.begin(), found->second.end() }, Source::remote };
    }
    if (auto found = m_defaults.find(key); found != m_defaults.end()) {
        return { { found->second.begin(), found->second.end() }, Source::defaultValue };
    }
    return {};
}

std::shared_ptr<void> HttpsRemoteConfig::addListener(Listener listener)
{
    // No realtime channel: keep the listener alive with its handle and never call it.
    return std::make_shared<Listener>(std::move(listener));
}

} // namespace orvek::platform
