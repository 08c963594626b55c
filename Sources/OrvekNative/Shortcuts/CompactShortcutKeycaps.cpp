#include "OrvekNative/Shortcuts/CompactShortcutKeycaps.h"

#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Drawing/ShortcutKeyTokens.h"

namespace orvek {

namespace ui = platform::ui;

std::vector<std::string> CompactShortcutKeycaps::tokens() const
{
    return ShortcutKeyTokens::parse(hint);
}

ui::Element CompactShortcutKeycaps::body() const
{
    std::vector<ui::Element> caps;
    const auto font = Design::font(fontSize, platform::GraphicsFont::Weight::light);
    std::size_t position = 0;
    for (const auto& token : tokens()) {
        caps.push_back(ui::text(token, font)
                           .lineLimit(1)
                           .fixedSize()
                           .padding(ui::EdgeInsets { 0, horizontalPadding, 0, horizontalPadding })
                           .frame(ui::Element::Flexible { minimumSide, {}, minimumSide, {} })
                           .background(ui::roundedRectangle(cornerRadius).fill({ 1, 1, 1, 0.14 }))
                           .overlay(ui::roundedRectangle(cornerRadius).stroke({ 1, 1, 1, 0.12 }, 0.5))
                           // A cap wider than the minimum (a key name) keeps its width in a row
                           // that shares out less room than it asks for.
                           .fixedSize()
                           .id(std::to_string(position++)));
    }
    return ui::hstack(std::move(caps), ui::VerticalAlignment::center, spacing);
}

} // namespace orvek
