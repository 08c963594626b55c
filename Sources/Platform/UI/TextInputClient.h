#pragma once

// A view that edits text and accepts text typed or pasted into it, such as a text field. The
// paste service inserts into the first responder of the key panel through it when this process
// itself is in front.
//
// insertText() replaces `replacementRange` (character offsets) with `text`; a range whose location
// is TextRange::notFound means the current selection (at an empty selection: the insertion point).
// isEditable() is false for a text view that shows text read-only (it may still be focused and
// selected); such a view takes no typed text, and keys like Delete mean something else there.
//
// Main loop only, like the views that implement it.

#include <cstddef>
#include <limits>
#include <string>

namespace orvek::platform {

struct TextRange {
    static constexpr std::size_t notFound = std::numeric_limits<std::size_t>::max();

    std::size_t location = notFound;
    std::size_t length = 0;

    bool operator==(const TextRange&) const = default;
};

class TextInputClient {
public:
    virtual void insertText(const std::string& text, TextRange replacementRange) = 0;
    [[nodiscard]] virtual bool isEditable() const { return true; }

protected:
    ~TextInputClient() = default;
};

} // namespace orvek::platform
