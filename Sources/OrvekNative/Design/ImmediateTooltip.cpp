#include "OrvekNative/Design/ImmediateTooltip.h"

#include "OrvekNative/Design/TooltipAnchor.h"

namespace orvek {

namespace ui = platform::ui;

ui::Element ImmediateTooltip::body() const
{
    return ui::hostedView([text = text, shortcut = shortcut] { return std::make_shared<TooltipAnchor>(text, shortcut); },
        [text = text, shortcut = shortcut](
            platform::View& view) { static_cast<TooltipAnchor&>(view).setContent(text, shortcut); },
        [](platform::View& view) { static_cast<TooltipAnchor&>(view).hide(); });
}

ui::Element immediateHelp(const ui::Element& view, std::string text, std::optional<std::string> shortcut)
{
    return view.background(ImmediateTooltip { std::move(text), std::move(shortcut) }.body(), ui::alignment::center);
}

} // namespace orvek
