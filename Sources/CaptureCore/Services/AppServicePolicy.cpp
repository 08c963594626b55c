/*
 * Reads policy documents into checked values, writes them back as JSON and answers the version and
 * recording questions put to them. parse bounds the size first, decodes through fromJSON, then
 * checks both versions and the message length. toJSON writes only the long names, which fromJSON
 * also reads, so a stored policy can go back through parse. The decision methods parse the version
 * texts again on each call, since the public fields may hold text that parse did not check.
 */
#include "CaptureCore/Services/AppServicePolicy.h"

#include "CaptureCore/Services/AppVersion.h"
#include "Platform/Json/JsonCoding.h"
#include "Platform/Text/Text.h"

#include <algorithm>

namespace orvek {

namespace {

using platform::Json;
using platform::JsonError;

// One version under its short or long name.
std::string versionMember(const Json& json, std::string_view shortName, std::string_view longName)
{
    auto shortValue = platform::decodeOptionalField<std::string>(json, shortName);
    auto longValue = platform::decodeOptionalField<std::string>(json, longName);
    // The comparison is on text, not on version value: "1.2.0" under both names passes, but
    // "1.2.0" beside "01.2.0" conflicts although the two are equal as versions.
    if ((!shortValue && !longValue) || (shortValue && longValue && *shortValue != *longValue)) {
        throw JsonError(JsonError::Kind::dataCorrupted, {}, "Missing or conflicting min/latest versions");
    }
    return shortValue ? *shortValue : *longValue;
}

} // namespace

Json toJSON(const AppServicePolicy& policy)
{
    Json json = Json::object();
    json["latestVersion"] = policy.latestVersion;
    json["minimumVersion"] = policy.minimumVersion;
    json["recordingEnabled"] = policy.recordingEnabled;
    json["automaticUpdatesEnabled"] = policy.automaticUpdatesEnabled;
    json["message"] = policy.message;
    return json;
}

// Fields are replaced one at a time, so a throw from the second version leaves the first already
// overwritten. Decode into a value that can be dropped on failure.
void fromJSON(const Json& json, AppServicePolicy& policy)
{
    policy.minimumVersion = versionMember(json, "min", "minimumVersion");
    policy.latestVersion = versionMember(json, "latest", "latestVersion");
    policy.recordingEnabled = platform::decodeOptionalField<bool>(json, "recordingEnabled").value_or(true);
    policy.automaticUpdatesEnabled
        = platform::decodeOptionalField<bool>(json, "automaticUpdatesEnabled").value_or(true);
    policy.message = platform::decodeOptionalField<std::string>(json, "message").value_or("");
}

std::optional<AppServicePolicy> AppServicePolicy::parse(std::string_view bytes)
{
    if (bytes.size() > maximumDocumentBytes) {
        return std::nullopt;
    }
    AppServicePolicy policy;
    try {
        policy = platform::decodeJson<AppServicePolicy>(platform::parseJson(bytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // fromJSON takes any text as a version, so the three-number form is enforced here.
    if (!AppVersion::parse(policy.latestVersion) || !AppVersion::parse(policy.minimumVersion)) {
        return std::nullopt;
    }
    if (platform::graphemeCount(policy.message) > maximumMessageCharacters) {
        return std::nullopt;
    }
    return policy;
}

std::optional<AppServicePolicy> AppServicePolicy::parse(std::span<const std::uint8_t> bytes)
{
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool AppServicePolicy::requiresUpdate(std::string_view current) const
{
    auto running = AppVersion::parse(current);
    auto minimum = AppVersion::parse(minimumVersion);
    // Unparsable text on either side gives false. The comparison is strict: with a minimum of
    // 1.4.2, version 1.4.1 must update and 1.4.2 need not.
    return running && minimum && *running < *minimum;
}

bool AppServicePolicy::updateAvailable(std::string_view current) const
{
    auto running = AppVersion::parse(current);
    auto minimum = AppVersion::parse(minimumVersion);
    auto latest = AppVersion::parse(latestVersion);
    // The higher of the two versions is the target, so 1.9.5 has an update when the minimum is
    // 2.0.0 even if the latest says 1.9.0.
    return running && minimum && latest && *running < std::max(*minimum, *latest);
}

bool AppServicePolicy::blocksRecording(std::string_view current) const
{
    return !recordingEnabled || requiresUpdate(current);
}

} // namespace orvek
