/*
 * Accepts or rejects a set of analytics configuration identifiers as a whole: the checks run in
 * turn and the first failure returns false. Later checks lean on earlier ones, since the app ID
 * must repeat a sender ID already known to be all digits.
 */
#include "CaptureCore/Services/OrvekFirebaseIdentity.h"

#include <regex>

namespace orvek {

namespace {

bool isKeyCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isDigits(std::string_view text)
{
    // An empty text has no character to fail the loop below, so it is refused here.
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool isHexDigits(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) {
            return false;
        }
    }
    return true;
}

} // namespace

bool OrvekFirebaseIdentity::valid(const std::optional<std::string>& bundleID, std::string_view registeredBundleID,
    const std::optional<std::string>& projectID, std::string_view senderID, std::string_view appID,
    const std::optional<std::string>& apiKey)
{
    if (!bundleID || (*bundleID != releasedBundleID && *bundleID != developmentBundleID)) {
        return false;
    }
    // Both known bundle IDs pass the check above; this one stops the configuration of one from
    // being used with the other.
    if (registeredBundleID != *bundleID) {
        return false;
    }
    // regex_match must cover the whole text, so the ID has 6 to 30 characters: a first letter, 4
    // to 28 in the middle and a last letter or digit.
    static const std::regex projectPattern("[a-z][a-z0-9-]{4,28}[a-z0-9]");
    if (!projectID || !std::regex_match(*projectID, projectPattern)
        || projectID->find("orvek") == std::string::npos) {
        return false;
    }
    if (!isDigits(senderID)) {
        return false;
    }
    // "1:" + the sender identifier exactly + ":ios:" + one or more hexadecimal digits.
    std::string prefix = "1:" + std::string(senderID) + ":ios:";
    // The prefix test must come first, because substr throws when the prefix is longer than appID.
    // Sender "123" accepts "1:123:ios:0af" and refuses "1:123:ios:".
    if (!appID.starts_with(prefix) || !isHexDigits(appID.substr(prefix.size()))) {
        return false;
    }
    if (!apiKey || apiKey->size() != 39 || !apiKey->starts_with(apiKeyPrefix)) {
        return false;
    }
    for (char c : std::string_view(*apiKey).substr(apiKeyPrefix.size())) {
        if (!isKeyCharacter(c)) {
            return false;
        }
    }
    return true;
}

} // namespace orvek
