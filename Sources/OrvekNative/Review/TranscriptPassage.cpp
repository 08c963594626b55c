/*
 * Builds one transcript row as an element tree from the fields of the value. body() settles the
 * label and colours first, then makes a chip button and a selectable text and joins them in a
 * horizontal stack. Nothing is kept between calls, so a change of `active` shows only in a newly
 * built body.
 */
#include "OrvekNative/Review/TranscriptPassage.h"

#include "CaptureCore/Session/Output.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Shortcuts/HoverControlStyle.h"
#include "Platform/Text/Text.h"
#include "Platform/UI/SelectableText.h"

namespace orvek {

namespace ui = platform::ui;

std::string TranscriptPassage::timeLabel() const { return Output::timestamp(segment.start); }

std::string TranscriptPassage::shownText() const { return platform::trimmingWhitespaceAndNewlines(segment.text); }

ui::Element TranscriptPassage::body() const
{
    auto chipFont = Design::font(13, platform::GraphicsFont::Weight::light);
    chipFont.monospacedDigits = true;
    const auto textFont = Design::font(13, platform::GraphicsFont::Weight::light);
    const auto colour = active ? activeColor : chipColor;
    const auto label = timeLabel();
    // Copied into a local so that the button's action owns its function; capturing `this` would
    // leave it pointing at a row value that may be gone by the time of the click.
    const auto seek = this->seek;
    const auto chip = HoverControlStyle { 0 }
                          .button(
                              [label, chipFont, colour] {
                                  return ui::text(label, chipFont)
                                      .foregroundColor(colour)
                                      .padding(ui::EdgeInsets { 3, 5, 3, 5 })
                                      .background(ui::roundedRectangle(7).fill(chipFill));
                              },
                              [seek] {
                                  // Without a `seek` the click does nothing; calling an empty
                                  // std::function would throw.
                                  if (seek)
                                      seek();
                              })
                          .fixedSize()
                          .accessibilityLabel("Play from " + label)
                          .id("chip");
    const auto passage = ui::selectableText(shownText(), textFont, pasteboard)
                             .foregroundColor(active ? activeColor : textColor)
                             .lineSpacing(lineSpacing)
                             .frame(ui::Element::Flexible { .maxWidth = ui::infinity, .alignment = ui::alignment::leading })
                             .id("text");
    return ui::hstack({ chip, passage }, ui::VerticalAlignment::firstTextBaseline, spacing);
}

} // namespace orvek
