/*
 * Derives what a recording shows to the user and converts the whole record to and from JSON.
 * Speech, nugget and title each follow a ranking in which the user's edits come first, then the AI
 * result, and the raw transcript where one can stand in. The AI result counts only while its
 * digest matches the raw speech, and currentAI makes that check for every accessor. Edits are not
 * tied to the digest, so they outlast a changed transcript.
 */
#include "CaptureCore/Session/Session.h"

#include "CaptureCore/AI/AIProcessing.h"
#include "CaptureCore/Session/Output.h"
#include "Platform/Text/Text.h"

namespace orvek {

namespace {

constexpr double secondsPerDay = 86400;
constexpr std::size_t titleLength = 72;

// The stored AI result while it belongs to the current raw speech; read in place, not copied.
const AIResult* currentAI(const Session& session)
{
    // The digest is computed over the whole raw transcript on each call, but only when a result is
    // stored.
    if (!session.ai || AIProcessing::digest(session.speech) != session.ai->sourceDigest)
        return nullptr;
    // Points into the session itself, so it must not be kept after session.ai is changed or the
    // session is gone.
    return &*session.ai;
}

} // namespace

Session::Session(platform::Date createdAt)
    : id(platform::UUID::generate())
    , createdAt(createdAt)
{
}

platform::Date Session::expiresAt() const
{
    // Zero needs its own branch: added as an interval it would make the session expire at the
    // moment it was created.
    if (retentionDays == 0)
        return distantFuture;
    // The conversion to double comes before the multiplication, so a huge day count cannot
    // overflow an integer. The default 30 days add 2,592,000 seconds.
    return createdAt.addingTimeInterval(static_cast<double>(retentionDays) * secondsPerDay);
}

std::optional<AIResult> Session::validAI() const
{
    if (const AIResult* result = currentAI(*this))
        return *result;
    return std::nullopt;
}

std::vector<Speech> Session::presentedSpeech() const
{
    // An edited list wins even when it is empty, so a user who removed all lines sees none rather
    // than the raw speech again.
    if (editedSpeech)
        return *editedSpeech;
    // A matching result may still lack passages; the raw speech is then grouped as if there were
    // no result.
    if (const AIResult* result = currentAI(*this); result && result->passages)
        return *result->passages;
    return Output::passages(speech);
}

std::optional<AINugget> Session::presentedNugget() const
{
    if (editedNugget)
        return editedNugget;
    // The nugget is itself optional, so a matching result without one also yields nothing.
    if (const AIResult* result = currentAI(*this))
        return result->nugget;
    return std::nullopt;
}

std::string Session::title() const
{
    // An empty custom title counts as none and falls through. The nugget titles below are returned
    // as they are, even when empty.
    if (customTitle && !customTitle->empty())
        return *customTitle;
    if (editedNugget)
        return editedNugget->title;
    if (const AIResult* result = currentAI(*this); result && result->nugget)
        return result->nugget->title;
    std::string joined;
    for (const Speech& segment : speech)
        joined += segment.text;
    // Trimming comes before the cut so that leading blanks do not use up the 72 characters. The
    // cut counts grapheme clusters, so an accented letter or emoji is not split.
    std::string trimmed = platform::trimmingWhitespaceAndNewlines(joined);
    if (!trimmed.empty())
        return platform::graphemePrefix(trimmed, titleLength);
    return "Screen recording";
}

Json toJSON(const Session& session, const DateCoding& dates)
{
    Json json = Json::object();
    json["version"] = session.version;
    json["id"] = platform::encodeJson(session.id);
    json["createdAt"] = dates.encode(session.createdAt);
    if (session.endedAt)
        json["endedAt"] = dates.encode(*session.endedAt);
    json["duration"] = session.duration;
    json["audioOffset"] = session.audioOffset;
    json["retentionDays"] = session.retentionDays;
    json["options"] = toJSON(session.options);
    json["speech"] = platform::encodeJson(session.speech);
    if (session.ai)
        json["ai"] = toJSON(*session.ai, dates);
    json["captures"] = platform::encodeJson(session.captures);
    json["frameCount"] = session.frameCount;
    json["keyframeCount"] = session.keyframeCount;
    json["state"] = session.state;
    json["notice"] = session.notice;
    platform::encodeOptionalField(json, "customTitle", session.customTitle);
    platform::encodeOptionalField(json, "editedSpeech", session.editedSpeech);
    platform::encodeOptionalField(json, "editedNugget", session.editedNugget);
    return json;
}

// Fields are assigned one by one, so an error part-way leaves the earlier ones already
// overwritten. Discard the target session after a failure.
void fromJSON(const Json& json, Session& session, const DateCoding& dates)
{
    session.version = platform::decodeField<std::int64_t>(json, "version");
    session.id = platform::decodeField<platform::UUID>(json, "id");
    session.createdAt = coding::decodeDateField(json, "createdAt", dates);
    session.endedAt = coding::decodeOptionalDateField(json, "endedAt", dates);
    session.duration = platform::decodeField<double>(json, "duration");
    session.audioOffset = platform::decodeField<double>(json, "audioOffset");
    session.retentionDays = platform::decodeField<std::int64_t>(json, "retentionDays");
    session.options = platform::decodeField<CaptureOptions>(json, "options");
    session.speech = platform::decodeField<std::vector<Speech>>(json, "speech");
    // Clears a result left over from earlier use of the same object, since a missing or null "ai"
    // skips the block below.
    session.ai = std::nullopt;
    // Read in place: the type is checked before anything of the value is copied.
    const Json* ai = platform::detail::findMember(json, "ai");
    if (ai && !ai->is_null()) {
        session.ai = coding::decodingUnder("ai", [&] {
            if (!ai->is_object())
                throw JsonError(JsonError::Kind::typeMismatch, {}, "expected an object");
            // Decoded into a local first, so session.ai stays absent if decoding throws.
            AIResult result;
            fromJSON(*ai, result, dates);
            return result;
        });
    }
    session.captures = platform::decodeField<std::vector<Capture>>(json, "captures");
    session.frameCount = platform::decodeField<std::int64_t>(json, "frameCount");
    session.keyframeCount = platform::decodeField<std::int64_t>(json, "keyframeCount");
    session.state = platform::decodeField<std::string>(json, "state");
    session.notice = platform::decodeField<std::string>(json, "notice");
    session.customTitle = platform::decodeOptionalField<std::string>(json, "customTitle");
    session.editedSpeech = platform::decodeOptionalField<std::vector<Speech>>(json, "editedSpeech");
    session.editedNugget = platform::decodeOptionalField<AINugget>(json, "editedNugget");
}

void fromJSON(const Json& json, Session& session)
{
    // Must stay the same date form as the default of toJSON, or dates written without an explicit
    // form would be read back wrongly.
    fromJSON(json, session, DateCoding::secondsSinceReferenceDate());
}

} // namespace orvek
