/*
 * Converts a highlight to and from its JSON form. Writing nests the box as an origin pair and a
 * size pair; reading takes the same four keys through small helpers that throw a JsonError when an
 * array is too short. The kind is stored as a word, so the two enum conversions must stay inverses
 * of each other for stored highlights to load again.
 */
#include "CaptureCore/Frames/GestureHighlight.h"

#include <vector>

namespace orvek {

namespace {

// A point or a size is the array [a, b]. Like the platform decoder it mirrors, reading takes the
// first two numbers and ignores any further ones; fewer than two is a missing value.
PlanePoint pairFrom(const std::vector<double>& numbers, const std::string& codingPath)
{
    if (numbers.size() < 2)
        throw JsonError(JsonError::Kind::valueNotFound, codingPath, "expected an array of two numbers");
    return { numbers[0], numbers[1] };
}

PlanePoint decodePoint(const Json& json, const char* key)
{
    return pairFrom(platform::decodeField<std::vector<double>>(json, key), key);
}

PlaneRect decodeRect(const Json& json, const char* key)
{
    // [[0.1, 0.2], [0.3, 0.4]] gives the origin (0.1, 0.2) and a size of 0.3 by 0.4; pairs after
    // the second are ignored.
    auto parts = platform::decodeField<std::vector<std::vector<double>>>(json, key);
    if (parts.size() < 2)
        throw JsonError(JsonError::Kind::valueNotFound, key, "expected [[x, y], [width, height]]");
    PlanePoint origin = pairFrom(parts[0], std::string(key) + "[0]");
    PlanePoint size = pairFrom(parts[1], std::string(key) + "[1]");
    return { origin, { size.x, size.y } };
}

} // namespace

std::string toString(GestureHighlight::Kind kind)
{
    switch (kind) {
    case GestureHighlight::Kind::line:
        return "line";
    case GestureHighlight::Kind::ellipse:
        return "ellipse";
    case GestureHighlight::Kind::rectangle:
        return "rectangle";
    }
    // Reached only by a value outside the three enumerators. The switch has no default, which lets
    // a compiler warn when a new kind is not handled.
    return "line";
}

template <>
std::optional<GestureHighlight::Kind> fromString<GestureHighlight::Kind>(std::string_view rawValue)
{
    if (rawValue == "line")
        return GestureHighlight::Kind::line;
    if (rawValue == "ellipse")
        return GestureHighlight::Kind::ellipse;
    if (rawValue == "rectangle")
        return GestureHighlight::Kind::rectangle;
    return std::nullopt;
}

Json toJSON(const GestureHighlight& highlight)
{
    const PlaneRect& bounds = highlight.bounds;
    return Json::object({
        { "kind", toString(highlight.kind) },
        { "bounds",
            Json::array({ Json::array({ bounds.origin.x, bounds.origin.y }),
                Json::array({ bounds.size.width, bounds.size.height }) }) },
        { "start", Json::array({ highlight.start.x, highlight.start.y }) },
        { "end", Json::array({ highlight.end.x, highlight.end.y }) },
    });
}

void fromJSON(const Json& json, GestureHighlight& highlight)
{
    // The fields are assigned one after another, so a throw part-way leaves the earlier ones
    // already overwritten.
    highlight.kind = coding::decodeEnumField<GestureHighlight::Kind>(json, "kind");
    highlight.bounds = decodeRect(json, "bounds");
    highlight.start = decodePoint(json, "start");
    highlight.end = decodePoint(json, "end");
}

} // namespace orvek
