#pragma once

// One saved image file of a session (a frame or a capture image), shown as a bounded thumbnail
// with rounded corners and draggable out of the application as the file.
//
// Loading: a task of the view keyed by `url` (started when the view appears, again whenever `url`
// changes) decodes platform::images::thumbnail(url, maximumSize, upright) on the worker pool and
// posts the result to the main loop, where it becomes the view's image (none when the file is
// missing or cannot be decoded). A result that arrives after the url changed or the view went
// away is dropped; a decode already under way is not stopped. The image shown stays until the new
// url's result arrives.
//
// Layout: the image scaled to fit its frame keeping its aspect ratio; without one, DesignSymbol
// "photo" at 20 points in the secondary style, centred in a frame that takes all the space
// offered. Either is clipped to a continuous-corner rounded rectangle of `cornerRadius`,
// antialiased. Dragging offers the file at `url` (an empty item when it is no readable file).
//
// A value; main loop only.

#include "Platform/Graphics/GraphicsContext.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Environment.h"

#include <cstdint>
#include <filesystem>

namespace orvek {

struct EvidenceImage {
    static constexpr double placeholderSize = 20;
    static constexpr const char* placeholderSymbol = "photo";

    std::filesystem::path url;
    std::uint32_t maximumSize = 1600;
    double cornerRadius = 7;

    // The secondary foreground style of a colour scheme (the placeholder's colour).
    [[nodiscard]] static platform::GraphicsColor secondaryColor(platform::ui::ColorScheme scheme);
    // The drag item for `url`: the file when it is a regular file that can be read, else empty.
    [[nodiscard]] static platform::DragItem dragItem(const std::filesystem::path& url);

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek
