/*
 * Decides from a preferences record whether the user has agreed to the current legal texts,
 * judging the stored versions and date afresh on each query, so that a change of currentVersion
 * invalidates acceptances stored for the old one.
 */
#include "OrvekNative/Services/LegalAcceptance.h"

#include "Platform/PropertyList/PropertyList.h"

namespace orvek {

namespace {

bool isCurrentText(const platform::Json& record, const char* entry)
{
    auto found = record.find(entry);
    return found != record.end() && found->is_string() && found->get<std::string>() == LegalAcceptance::currentVersion;
}

} // namespace

bool LegalAcceptance::isAccepted(const platform::PreferencesStore& defaults, platform::Date now)
{
    auto record = defaults.dictionary(key);
    // Presence alone settles the choice: an outdated dictionary under the current key is judged as
    // it stands, and the earlier key is not consulted.
    if (!record) {
        record = defaults.dictionary(earlierKey);
    }
    if (!record || !isCurrentText(*record, "termsVersion") || !isCurrentText(*record, "privacyVersion")) {
        return false;
    }
    auto acceptedAt = record->find("acceptedAt");
    if (acceptedAt == record->end()) {
        return false;
    }
    auto date = platform::propertyListDateValue(*acceptedAt);
    return date && *date <= now;
}

bool LegalAcceptance::accept(std::string_view version, platform::PreferencesStore& defaults, platform::Date now)
{
    if (version != currentVersion) {
        return false;
    }
    platform::Json record = platform::Json::object();
    record["termsVersion"] = std::string(currentVersion);
    record["privacyVersion"] = std::string(currentVersion);
    record["acceptedAt"] = platform::propertyListDate(now);
    defaults.set(key, record);
    // Reading the record back bases the result on what the store now returns, not on the write
    // having been attempted.
    return isAccepted(defaults, now);
}

} // namespace orvek
