#pragma once

// The list row of a stored session: what the session list shows without decoding the whole
// record. Derived from a Session at every save and stored beside it in the session database.
//
// Coded form: the keys are the field names; "customTitle" and "aiTitle" are optional (missing or
// null reads as absent, absent is not written), every other key is required. Dates take the form
// of the DateCoding the caller passes.
// A plain value: copies may be read and written on any thread.

#include "CaptureCore/Session/Coding.h"
#include "Platform/Time/Date.h"
#include "Platform/UUID/UUID.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orvek {

struct Session;

struct SessionSummary {
    // An empty row; decoding fills it.
    SessionSummary() = default;
    // The row of a session: its id, creation time, duration, display title and custom title; the
    // AI title (the edited nugget's title when there is an edited nugget, even an empty one, else
    // the title of the valid AI result's nugget, else absent); the number of captures as
    // screenshotCount; and its keyframe count.
    explicit SessionSummary(const Session& session);

    platform::UUID id;
    platform::Date createdAt;
    double duration = 0; // seconds
    std::string title; // Session::title()
    std::optional<std::string> customTitle;
    std::optional<std::string> aiTitle;
    std::int64_t screenshotCount = 0;
    std::int64_t keyframeCount = 0;
};

// Dates in the given form; the two-argument forms use seconds since 2001-01-01 00:00:00 UTC.
[[nodiscard]] Json toJSON(
    const SessionSummary& summary, const DateCoding& dates = DateCoding::secondsSinceReferenceDate());
void fromJSON(const Json& json, SessionSummary& summary, const DateCoding& dates);
void fromJSON(const Json& json, SessionSummary& summary);

} // namespace orvek
