#pragma once

// The screen-capture usability check: whether this process can really take a screenshot now.
//
// probeUsability() asks the window server for what may be captured, takes one 2 x 2 image of the
// first listed display (no application excluded, no window excepted, no cursor, no audio) and
// throws the image away. The answer is a dictionary: {"usable": true} when an image came back,
// otherwise {"usable": false, "diagnostic": text} with
//   - "ScreenCaptureKit returned no available display." when no display can be captured: the
//     window server cannot be reached (ScreenCaptureError unavailable, on X11 no display to open)
//     or lists no display;
//   - "ScreenCaptureKit capture failed: " followed by the error's text when the listing or the
//     image failed (ScreenUsabilityProbeError's case name when the capture gave no image).
// It never throws.
//
// Executors: the main loop (the screen capture's contract). The process's form connects to the
// X display of the environment for this one check.

#include "Platform/Async/Forward.h"
#include "Platform/Json/Json.h"
#include "Platform/Screen/ScreenCapture.h"

#include <functional>
#include <memory>

namespace orvek {

// The capture finished with neither an image nor an error.
class ScreenUsabilityProbeError : public platform::Error {
public:
    enum class Kind { missingImage };

    explicit ScreenUsabilityProbeError(Kind kind)
        : platform::Error("missingImage")
        , kind(kind)
    {
    }

    Kind kind;
};

class OrvekScreenshotAPI {
public:
    OrvekScreenshotAPI() = delete;

    // Makes the screen capture to check; may throw ScreenCaptureError.
    using Connect = std::function<std::shared_ptr<platform::ScreenCapture>()>;

    static platform::Awaitable<platform::Json> probeUsability();
    static platform::Awaitable<platform::Json> probeUsability(Connect connect);
};

} // namespace orvek
