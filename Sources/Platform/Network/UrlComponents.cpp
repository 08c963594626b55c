/*
 * Splits an absolute URL into its parts by loading it into a libcurl URL handle and copying each
 * part back out. A part the URL lacks stays nullopt, except that a missing path becomes an empty
 * string and a missing scheme means no result at all.
 */
#include "Platform/Network/UrlComponents.h"

#include <curl/curl.h>
#include <memory>

namespace orvek::platform {

namespace {

std::optional<std::string> part(CURLU* url, CURLUPart which)
{
    char* value = nullptr;
    // With flags of 0 nothing is percent-decoded, so "%20" stays "%20", and a port the URL does
    // not spell out is reported as absent.
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK || !value) {
        return std::nullopt;
    }
    std::string text(value);
    curl_free(value);
    return text;
}

} // namespace

std::optional<UrlComponents> UrlComponents::parse(std::string_view text)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    std::string copy(text);
    // c_str() would end the text at an embedded NUL and only the front would be parsed, so such
    // text is refused first.
    if (!url || copy.find('\0') != std::string::npos
        || curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    // libcurl's parser reads "https:///path" as host "path"; an empty authority is no host here.
    auto separator = text.find("://");
    if (separator != std::string_view::npos) {
        auto authority = text.substr(separator + 3);
        if (authority.empty() || authority.front() == '/' || authority.front() == '?' || authority.front() == '#') {
            return std::nullopt;
        }
    }
    UrlComponents components;
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    if (!scheme) {
        return std::nullopt;
    }
    components.scheme = *scheme;
    components.user = part(url.get(), CURLUPART_USER);
    components.password = part(url.get(), CURLUPART_PASSWORD);
    components.host = part(url.get(), CURLUPART_HOST);
    components.port = part(url.get(), CURLUPART_PORT);
    components.path = part(url.get(), CURLUPART_PATH).value_or("");
    components.query = part(url.get(), CURLUPART_QUERY);
    components.fragment = part(url.get(), CURLUPART_FRAGMENT);
    return components;
}

} // namespace orvek::platform
