/*
 * Converts between strings and plain text items, and chooses the one pasteboard that the whole
 * process shares.
 */
#include "Platform/Pasteboard/Pasteboard.h"

#include "Platform/Pasteboard/PasteboardX11.h"
#include "Platform/Pasteboard/RefusingPasteboard.h"

namespace orvek::platform {

PasteboardItem Pasteboard::textItem(const std::string& text)
{
    return { { plainTextType, std::vector<std::uint8_t>(text.begin(), text.end()) } };
}

std::optional<std::string> Pasteboard::firstString(const std::vector<PasteboardItem>& items)
{
    for (const auto& item : items) {
        // An item with empty text still counts and gives an empty string, not a search of later
        // items.
        if (auto found = item.find(plainTextType); found != item.end())
            return std::string(found->second.begin(), found->second.end());
    }
    return std::nullopt;
}

std::shared_ptr<Pasteboard> generalPasteboard()
{
    static const std::shared_ptr<Pasteboard> pasteboard = []() -> std::shared_ptr<Pasteboard> {
        // The choice is made once: if create() gives null, writes are refused until the process
        // ends.
        if (auto clipboard = PasteboardX11::create())
            return clipboard;
        return std::make_shared<RefusingPasteboard>();
    }();
    return pasteboard;
}

} // namespace orvek::platform
