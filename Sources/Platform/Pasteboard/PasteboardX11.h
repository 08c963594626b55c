#pragma once

// The general pasteboard on a real X server: the CLIPBOARD selection, owned by this process while
// it offers something, as ICCCM describes it.
//
// Connection and thread: the pasteboard has an X connection of its own and one thread
// ("orvek-clipboard") that alone talks to it; every member hands its work to that thread and waits
// for the answer (a read of another application's offer waits 2 s at most). The thread is woken
// through a pipe for each call and for an orderly stop when the object goes.
//
// Writing: a clear notes a server timestamp (a zero-length property append and its PropertyNotify,
// never CurrentTime) and serves the old offer until the first accepted write; that write takes the
// selection with the clear's timestamp, so a copy another application made after our clear wins
// and our write is refused (the other application's contents stay). Later writes extend the offer
// while we still hold the selection. A write is refused when the selection cannot be taken or
// kept, or when its item has none of the types below.
//
// Serving: TARGETS, TIMESTAMP, MULTIPLE, and of the offer: UTF8_STRING and
// "text/plain;charset=utf-8" (the first item's plain text), "image/png" and "image/tiff" (of the
// first item that has them) and "text/uri-list" naming every item's file URLs in order (X11 holds
// one offer, so several image items become one). Data larger than the server's maximum request
// (without BIG-REQUESTS) goes through INCR; a requestor that takes no chunk for 5 s is dropped.
//
// Reading: items() and string() return our own offer while we hold the selection; otherwise they
// ask the owner for TARGETS and then for each known type (bounded in time and to 64 MiB a type,
// INCR included) and return one item with what arrived, plain text under Pasteboard::plainTextType.
//
// Change count: raised by a clear, and by another client's change of the selection's owner
// (XFixes selection events; SelectionClear where the server lacks XFixes), never by our own taking
// of the selection. changeCount() first waits for the server, so it reflects every change the
// server made before the call.
//
// Exit: when we hold the selection and a clipboard manager runs (CLIPBOARD_MANAGER), the offer is
// handed over (SAVE_TARGETS) before the connection closes, waiting 1 s at most.
//
// A lost connection (the server went away) refuses every later write and reads nothing.

#include "Platform/Pasteboard/Pasteboard.h"

#include <memory>
#include <optional>
#include <string>

namespace orvek::platform {

class PasteboardX11 final : public Pasteboard {
public:
    // Opens the display (nothing: $DISPLAY) and starts the thread; nothing when it cannot be opened.
    [[nodiscard]] static std::shared_ptr<PasteboardX11> create(std::optional<std::string> display = std::nullopt);
    ~PasteboardX11() override;
    PasteboardX11(const PasteboardX11&) = delete;
    PasteboardX11& operator=(const PasteboardX11&) = delete;

    [[nodiscard]] std::int64_t changeCount() const override;
    [[nodiscard]] std::vector<PasteboardItem> items() const override;
    [[nodiscard]] std::optional<std::string> string() const override;
    std::int64_t clearContents() override;
    [[nodiscard]] bool setString(const std::string& text) override;
    [[nodiscard]] bool writeItem(const PasteboardItem& item) override;

    struct Impl;

private:
    explicit PasteboardX11(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
};

} // namespace orvek::platform
