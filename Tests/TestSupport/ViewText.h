#pragma once
// The text a view shows, as a test reads it: the first non-empty accessibility text of the view or
// of a view under it, depth first.
#include "Platform/UI/HostedView.h"
#include "Platform/UI/View.h"

#include <string>

namespace orvek::testing {

inline std::string firstText(const platform::View& view)
{
    if (auto* hosted = dynamic_cast<const platform::ui::HostedView*>(&view)) {
        if (auto text = hosted->accessibilityText(); text && !text->empty())
            return *text;
    }
    for (const auto& child : view.subviews()) {
        if (auto text = firstText(*child); !text.empty())
            return text;
    }
    return {};
}

} // namespace orvek::testing
