/*
 * Builds the list row of a session and converts rows to and from JSON. The constructor copies or
 * derives the fields from the session; toJSON and fromJSON use the same keys, and a row written
 * with one date form has to be read with the same one.
 */
#include "CaptureCore/Session/SessionSummary.h"

#include "CaptureCore/Session/Session.h"

namespace orvek {

SessionSummary::SessionSummary(const Session& session)
    : id(session.id)
    , createdAt(session.createdAt)
    , duration(session.duration)
    , title(session.title())
    , customTitle(session.customTitle)
    , screenshotCount(static_cast<std::int64_t>(session.captures.size()))
    , keyframeCount(session.keyframeCount)
{
    if (session.editedNugget) {
        aiTitle = session.editedNugget->title;
    } else if (auto ai = session.validAI(); ai && ai->nugget) {
        // A valid AI result may lack a nugget; aiTitle then stays absent.
        aiTitle = ai->nugget->title;
    }
}

Json toJSON(const SessionSummary& summary, const DateCoding& dates)
{
    Json json = Json::object();
    json["id"] = platform::encodeJson(summary.id);
    json["createdAt"] = dates.encode(summary.createdAt);
    json["duration"] = summary.duration;
    json["title"] = summary.title;
    platform::encodeOptionalField(json, "customTitle", summary.customTitle);
    platform::encodeOptionalField(json, "aiTitle", summary.aiTitle);
    json["screenshotCount"] = summary.screenshotCount;
    json["keyframeCount"] = summary.keyframeCount;
    return json;
}

// Fills the row field by field, so a decoding error part way leaves the earlier fields already
// overwritten. Pass a fresh row if the old one still matters.
void fromJSON(const Json& json, SessionSummary& summary, const DateCoding& dates)
{
    summary.id = platform::decodeField<platform::UUID>(json, "id");
    summary.createdAt = coding::decodeDateField(json, "createdAt", dates);
    summary.duration = platform::decodeField<double>(json, "duration");
    summary.title = platform::decodeField<std::string>(json, "title");
    summary.customTitle = platform::decodeOptionalField<std::string>(json, "customTitle");
    summary.aiTitle = platform::decodeOptionalField<std::string>(json, "aiTitle");
    summary.screenshotCount = platform::decodeField<std::int64_t>(json, "screenshotCount");
    summary.keyframeCount = platform::decodeField<std::int64_t>(json, "keyframeCount");
}

// Matches the default date form of toJSON.
void fromJSON(const Json& json, SessionSummary& summary)
{
    fromJSON(json, summary, DateCoding::secondsSinceReferenceDate());
}

} // namespace orvek
