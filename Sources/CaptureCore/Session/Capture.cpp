/*
 * Converts captures and their kinds to and from their coded form, and builds new captures under a
 * fresh id. toJSON and fromJSON name the same eleven keys, so a field added to one must be added
 * to the other to survive saving and loading. The words for the kinds are likewise spelled out
 * twice, in toString and fromString, and must match.
 */
#include "CaptureCore/Session/Capture.h"

namespace orvek {

std::string toString(CaptureKind kind)
{
    switch (kind) {
    case CaptureKind::manual:
        return "manual";
    case CaptureKind::drawing:
        return "drawing";
    case CaptureKind::gesture:
        return "gesture";
    case CaptureKind::automatic:
        return "automatic";
    }
    // Reached only by a value outside the four cases, such as a cast integer. With no default
    // label above, a compiler can warn when a kind is added.
    return "manual";
}

template <> std::optional<CaptureKind> fromString<CaptureKind>(std::string_view rawValue)
{
    if (rawValue == "manual")
        return CaptureKind::manual;
    if (rawValue == "drawing")
        return CaptureKind::drawing;
    if (rawValue == "gesture")
        return CaptureKind::gesture;
    if (rawValue == "automatic")
        return CaptureKind::automatic;
    // Matching is exact, so "Manual" or an empty text gives nothing; there is no fallback to
    // manual as in toString.
    return std::nullopt;
}

// Two captures built from the same values still get different ids, while copying a capture keeps
// its id.
Capture::Capture(double time, std::optional<double> endTime, std::string filename, CaptureKind kind,
    std::uint32_t displayID, std::vector<std::vector<Point>> strokes)
    : id(platform::UUID::generate())
    , time(time)
    , endTime(endTime)
    , filename(std::move(filename))
    , kind(kind)
    , displayID(displayID)
    , strokes(std::move(strokes))
{
}

Json toJSON(const Capture& capture)
{
    Json json = Json::object();
    json["id"] = platform::encodeJson(capture.id);
    json["time"] = capture.time;
    platform::encodeOptionalField(json, "endTime", capture.endTime);
    json["filename"] = capture.filename;
    json["kind"] = toString(capture.kind);
    json["displayID"] = capture.displayID;
    // Written even when there are no strokes, because fromJSON requires the key.
    json["strokes"] = platform::encodeJson(capture.strokes);
    platform::encodeOptionalField(json, "numberedStrokeCount", capture.numberedStrokeCount);
    platform::encodeOptionalField(json, "highlight", capture.highlight);
    platform::encodeOptionalField(json, "repeatedAt", capture.repeatedAt);
    platform::encodeOptionalField(json, "aiSelected", capture.aiSelected);
    return json;
}

void fromJSON(const Json& json, Capture& capture)
{
    // Fields are replaced in turn, so a throw at a later key leaves a mixture of new and old
    // values. Decode into a capture that can be dropped on failure.
    capture.id = platform::decodeField<platform::UUID>(json, "id");
    capture.time = platform::decodeField<double>(json, "time");
    capture.endTime = platform::decodeOptionalField<double>(json, "endTime");
    capture.filename = platform::decodeField<std::string>(json, "filename");
    capture.kind = coding::decodeEnumField<CaptureKind>(json, "kind");
    capture.displayID = platform::decodeField<std::uint32_t>(json, "displayID");
    capture.strokes = platform::decodeField<std::vector<std::vector<Point>>>(json, "strokes");
    // Assigning the decoded optional also clears any earlier value when the key is missing, so a
    // reused capture keeps no stale details.
    capture.numberedStrokeCount = platform::decodeOptionalField<std::int64_t>(json, "numberedStrokeCount");
    capture.highlight = platform::decodeOptionalField<GestureHighlight>(json, "highlight");
    capture.repeatedAt = platform::decodeOptionalField<std::vector<double>>(json, "repeatedAt");
    capture.aiSelected = platform::decodeOptionalField<bool>(json, "aiSelected");
}

} // namespace orvek
