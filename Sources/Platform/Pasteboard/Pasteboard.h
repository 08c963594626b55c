#pragma once

// The general pasteboard (the clipboard) of the desktop session, as the text copy and paste
// services use it.
//
// The pasteboard holds an ordered list of items; each item maps its types (MIME-style names such
// as "text/plain;charset=utf-8" or "image/png") to their bytes. The change count rises whenever
// the contents are replaced (clearContents(), or another application copying), so a reader can
// tell that something new was put there since it last looked. Writes may be refused; the caller
// then learns it from the result.
//
// There is no clipboard back end on this system yet: the process works on the in-process model
// (PasteboardModel.h) that generalPasteboard() returns, and tests make their own.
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
    // The type of plain text, UTF-8.
    static constexpr const char* plainTextType = "text/plain;charset=utf-8";

    virtual ~Pasteboard() = default;

    [[nodiscard]] virtual std::int64_t changeCount() const = 0;
    // Every item, in order, with the types whose data can be read.
    [[nodiscard]] virtual std::vector<PasteboardItem> items() const = 0;
    // The plain text of the first item that has one.
    [[nodiscard]] virtual std::optional<std::string> string() const = 0;

    // Empties the pasteboard and starts a new generation; returns the new change count.
    virtual std::int64_t clearContents() = 0;
    // Adds an item holding `text` as plain text. False when the pasteboard refuses the write.
    [[nodiscard]] virtual bool setString(const std::string& text) = 0;
    // Adds `item` after the existing ones. False when the pasteboard refuses the write.
    [[nodiscard]] virtual bool writeItem(const PasteboardItem& item) = 0;
};

// The process's general pasteboard.
[[nodiscard]] std::shared_ptr<Pasteboard> generalPasteboard();

} // namespace orvek::platform
