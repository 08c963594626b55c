#include "CaptureCore/Services/AppPolicyStore.h"

#include "Platform/Files/BoundedRead.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/JsonCoding.h"

namespace orvek {

namespace {

// The cache is the policy document with a namespace around it; it never needs more room than a
// document of the largest size plus its envelope.
constexpr std::size_t maximumCacheBytes = 4 * AppServicePolicy::maximumDocumentBytes;

} // namespace

AppPolicyStore::AppPolicyStore(std::filesystem::path url, std::string namespace_)
    : m_url(std::move(url))
    , m_namespace(std::move(namespace_))
{
    auto bytes = platform::files::readBoundedFile(m_url, maximumCacheBytes);
    if (!bytes) {
        return;
    }
    try {
        platform::Json cache = platform::parseJson(*bytes);
        auto cachedNamespace = platform::decodeField<std::string>(cache, "namespace");
        auto cachedPolicy = platform::decodeField<AppServicePolicy>(cache, "policy");
        if (cachedNamespace != m_namespace) {
            return;
        }
        // The cached policy meets the same limits as a fetched one.
        auto parsed = AppServicePolicy::parse(platform::writeJson(toJSON(cachedPolicy)));
        if (!parsed) {
            return;
        }
        m_policy = *parsed;
        m_validated = true;
    } catch (const std::exception&) {
        // An undecodable cache leaves the default policy.
    }
}

bool AppPolicyStore::accept(std::string_view bytes)
{
    auto parsed = AppServicePolicy::parse(bytes);
    if (!parsed) {
        return false;
    }
    m_policy = *parsed;
    m_validated = true;
    try {
        platform::files::createDirectory(m_url.parent_path(), platform::files::IntermediateDirectories::create);
    } catch (const std::exception&) {
        // The write below fails too and is ignored the same way.
    }
    try {
        platform::Json cache = platform::Json::object();
        cache["namespace"] = m_namespace;
        cache["policy"] = toJSON(m_policy);
        platform::files::writeFile(m_url, platform::writeJson(cache), platform::files::WriteOption::atomic);
    } catch (const std::exception&) {
        // The policy stays in force for this process.
    }
    return true;
}

bool AppPolicyStore::accept(std::span<const std::uint8_t> bytes)
{
    return accept(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace orvek
