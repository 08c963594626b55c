#pragma once

// The general pasteboard (the clipboard) of the desktop session, as the copy and paste services
// use it.
//
// The pasteboard holds an ordered list of items; each item maps its types (MIME names such as
// "text/plain;charset=utf-8" or "image/png") to their bytes. The change count rises when this
// process clears the pasteboard and when another application puts something there, never with
// this process's own writes, so a reader can tell that something new arrived since it last looked.
//
// A clear starts a new generation without emptying anything at once: the contents stay until the
// first accepted write of the generation replaces them, and later writes add their items after it.
// A refused write therefore leaves whatever was there before the clear, and a failed copy never
// costs the user their clipboard. The caller learns of a refusal from the write's result.
//
// Back ends: the X11 CLIPBOARD selection (PasteboardX11.h), a pasteboard that refuses every write
// when no display is open (RefusingPasteboard.h), and the in-process model (PasteboardModel.h)
// that tests drive.
//
// Executors: any thread; every member is atomic with respect to the others.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek::platform {

// One pasteboard item: each of its types with its data.
using PasteboardItem = std::map<std::string, std::vector<std::uint8_t>>;

class Pasteboard {
public:
    // Plain text, UTF-8.
    static constexpr const char* plainTextType = "text/plain;charset=utf-8";
    // An image as a PNG file.
    static constexpr const char* pngType = "image/png";
    // An image as a TIFF file.
    static constexpr const char* tiffType = "image/tiff";
    // File URLs ("file://" form), one a line, each line ended by CR LF.
    static constexpr const char* uriListType = "text/uri-list";

    virtual ~Pasteboard() = default;

    [[nodiscard]] virtual std::int64_t changeCount() const = 0;
    // Every item, in order, with the types whose data can be read.
    [[nodiscard]] virtual std::vector<PasteboardItem> items() const = 0;
    // The plain text of the first item that has one.
    [[nodiscard]] virtual std::optional<std::string> string() const = 0;

    // Starts a new generation (see above); returns the new change count.
    virtual std::int64_t clearContents() = 0;
    // Adds an item holding `text` as plain text. False when the pasteboard refuses the write.
    [[nodiscard]] virtual bool setString(const std::string& text) = 0;
    // Adds `item` after the existing ones of this generation. False when the pasteboard refuses.
    [[nodiscard]] virtual bool writeItem(const PasteboardItem& item) = 0;

    // An item holding `text` as plain text.
    [[nodiscard]] static PasteboardItem textItem(const std::string& text);
    // The plain text of the first of `items` that has one.
    [[nodiscard]] static std::optional<std::string> firstString(const std::vector<PasteboardItem>& items);
};

// The process's general pasteboard: the X11 clipboard when the display ($DISPLAY) opens, else one
// that refuses every write. Made on first use.
[[nodiscard]] std::shared_ptr<Pasteboard> generalPasteboard();

} // namespace orvek::platform
