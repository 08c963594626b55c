#pragma once

// One screenshot of a session: a manual capture, a drawing, a gesture shot or an automatic frame
// capture, with the strokes drawn on it and the optional details the app model adds later.
// Identified by its id; it has no equality of its own.
//
// Coded form: the keys are the field names; "endTime", "numberedStrokeCount", "highlight",
// "repeatedAt" and "aiSelected" are optional (missing or null reads as absent, absent is not
// written), every other key is required. The id is written as upper-case UUID text and read in
// either case. A plain value; safe to copy between threads.

#include "CaptureCore/Session/Coding.h"
#include "CaptureCore/Frames/GestureHighlight.h"
#include "CaptureCore/Session/Point.h"
#include "Platform/UUID/UUID.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

// How a capture came about.
enum class CaptureKind { manual, drawing, gesture, automatic };

[[nodiscard]] std::string toString(CaptureKind kind);
template <> [[nodiscard]] std::optional<CaptureKind> fromString<CaptureKind>(std::string_view rawValue);

struct Capture {
    // An empty capture with the nil id; decoding fills it.
    Capture() = default;
    // Takes the six given values, draws a new id and leaves the optional details absent.
    Capture(double time, std::optional<double> endTime, std::string filename, CaptureKind kind,
        std::uint32_t displayID, std::vector<std::vector<Point>> strokes);

    platform::UUID id;
    double time = 0; // seconds from the start of the recording
    std::optional<double> endTime; // end of the span the capture covers, when it covers one
    std::string filename; // image file name inside the session's folder
    CaptureKind kind = CaptureKind::manual;
    std::uint32_t displayID = 0; // the display the image shows
    std::vector<std::vector<Point>> strokes;
    std::optional<std::int64_t> numberedStrokeCount; // how many of the strokes carry numbers
    std::optional<GestureHighlight> highlight; // the shape of the gesture that triggered it
    std::optional<std::vector<double>> repeatedAt; // times the same image was seen again
    std::optional<bool> aiSelected; // whether the AI chose this capture
};

[[nodiscard]] Json toJSON(const Capture& capture);
void fromJSON(const Json& json, Capture& capture);

} // namespace orvek
