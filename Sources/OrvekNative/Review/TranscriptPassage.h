#pragma once

// One row of the review's transcript column: a time chip with the passage's start
// (Output::timestamp, tabular digits) that calls `seek` when clicked, and, 14 points to its right
// on the first text baseline, the passage's text trimmed of white space and line breaks, wrapping
// over the remaining width with 7.5 points between lines. Both are green (59, 172, 95) while
// `active`, else the chip grey (204, 204, 205) and the text grey (221, 221, 221), in either scheme.
//
// The chip is a HoverControlStyle button (padding 0) on a grey 30 capsule of corner radius 7 at
// 0.7, labelled "Play from " and the time. The text is selectable (SelectableText.h): a press or
// drag in it selects, Command (Control) C copies to `pasteboard`, and it never seeks.
//
// A value without state; main loop only.

#include "CaptureCore/Session/Speech.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Platform/UI/Element.h"

#include <functional>
#include <memory>
#include <string>

namespace orvek {

struct TranscriptPassage {
    static constexpr platform::GraphicsColor activeColor { 59 / 255.0, 172 / 255.0, 95 / 255.0, 1 };
    static constexpr platform::GraphicsColor chipColor { 204 / 255.0, 204 / 255.0, 205 / 255.0, 1 };
    static constexpr platform::GraphicsColor textColor { 221 / 255.0, 221 / 255.0, 221 / 255.0, 1 };
    static constexpr platform::GraphicsColor chipFill { 30 / 255.0, 30 / 255.0, 30 / 255.0, 0.7 };
    static constexpr double spacing = 14;
    static constexpr double lineSpacing = 7.5;

    Speech segment;
    bool active = false;
    std::function<void()> seek;
    // Where copies of the text go; null: the general pasteboard.
    std::shared_ptr<platform::Pasteboard> pasteboard;

    [[nodiscard]] std::string timeLabel() const;
    [[nodiscard]] std::string shownText() const;

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek
