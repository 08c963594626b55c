/*
 * Tests screen capture by doing it once and turns the outcome into a JSON answer. The form without
 * arguments supplies an X11 connection and hands over to the other, which connects, lists the
 * displays and captures a tiny image. Each stage notes its error text in `failure`, and the answer
 * is built after the try blocks.
 */
#include "OrvekNative/Screen/OrvekScreenshotAPI.h"

#include "Platform/Async/Asio.h"
#include "Platform/Screen/ScreenCaptureX11.h"

#include <exception>
#include <string>

namespace orvek {

using platform::Awaitable;
using platform::Json;
using platform::ScreenCaptureError;

namespace {

const char* const screenProbeNoDisplay = "ScreenCaptureKit returned no available display.";
const char* const screenProbeFailedPrefix = "ScreenCaptureKit capture failed: ";

Json screenProbeFailure(const std::string& diagnostic)
{
    return Json { { "usable", false }, { "diagnostic", diagnostic } };
}

} // namespace

Awaitable<Json> OrvekScreenshotAPI::probeUsability()
{
    Connect connect = [] { return std::shared_ptr<platform::ScreenCapture>(platform::ScreenCaptureX11::create()); };
    co_return co_await probeUsability(connect);
}

Awaitable<Json> OrvekScreenshotAPI::probeUsability(Connect connect)
{
    std::shared_ptr<platform::ScreenCapture> screen;
    std::optional<platform::ShareableContent> content;
    std::string failure;
    bool noDisplay = false;
    try {
        // Connecting happens inside the try, so an error from `connect` ends as a diagnostic just
        // like one from the listing.
        screen = connect();
        content = co_await screen->shareableContent();
    } catch (const ScreenCaptureError& error) {
        // Only this kind counts as having no display; the other kinds keep their own text for the
        // prefixed diagnostic.
        noDisplay = error.kind == ScreenCaptureError::Kind::unavailable;
        failure = error.what();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // Must come before the test for missing content: an unavailable server leaves `content` empty
    // too and would otherwise get the prefixed message. It also guarantees that front() below has
    // a display to return.
    if (noDisplay || (content && content->displays.empty()))
        co_return screenProbeFailure(screenProbeNoDisplay);
    if (!content)
        co_return screenProbeFailure(screenProbeFailedPrefix + failure);

    platform::ContentFilter filter;
    filter.displayID = content->displays.front().displayID;
    filter.kind = platform::ContentFilter::Kind::excludingApplications;
    platform::StreamConfiguration configuration;
    configuration.width = 2;
    configuration.height = 2;
    configuration.showsCursor = false;
    configuration.capturesAudio = false;
    bool captured = false;
    try {
        auto image = co_await screen->captureImage(filter, configuration);
        // A null image is thrown as an error so that it takes the same path as a failed capture.
        if (!image)
            throw ScreenUsabilityProbeError(ScreenUsabilityProbeError::Kind::missingImage);
        captured = true;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!captured)
        co_return screenProbeFailure(screenProbeFailedPrefix + failure);
    co_return Json { { "usable", true } };
}

} // namespace orvek
