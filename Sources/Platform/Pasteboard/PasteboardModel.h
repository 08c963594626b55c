#pragma once

// The in-process pasteboard: the contents, the change count and a switch that makes the
// pasteboard refuse writes (a clipboard owner that fails), for the services and their tests.
//
// copyFromApplication() stands for another application copying: it replaces the contents with
// the given items and raises the change count. A clear raises it too but keeps the contents until
// the first accepted write replaces them (as every back end does); writes (setString(),
// writeItem()) never move it. After another application's copy, the next write starts a new list,
// as on X11, where this process can only offer its own items.
// refuseNextWrites(n) makes the next n writes fail (a clipboard owner that gives up once), so a
// test can refuse one write and still see what the following writes put back.
// Counters of clears and writes let tests see whether a path touched the pasteboard at all.
//
// Executors: any thread (one mutex).

#include "Platform/Pasteboard/Pasteboard.h"

#include <cstddef>
#include <mutex>

namespace orvek::platform {

class PasteboardModel final : public Pasteboard {
public:
    [[nodiscard]] std::int64_t changeCount() const override;
    [[nodiscard]] std::vector<PasteboardItem> items() const override;
    [[nodiscard]] std::optional<std::string> string() const override;
    std::int64_t clearContents() override;
    [[nodiscard]] bool setString(const std::string& text) override;
    [[nodiscard]] bool writeItem(const PasteboardItem& item) override;

    // Another application replaces the contents.
    void copyFromApplication(std::vector<PasteboardItem> items);
    // The next `count` writes are refused (0: every write is accepted again).
    void refuseNextWrites(std::size_t count);

    // How often the pasteboard was cleared, and written to (accepted writes only).
    [[nodiscard]] std::size_t clearCount() const;
    [[nodiscard]] std::size_t writeCount() const;

private:
    mutable std::mutex m_mutex;
    std::vector<PasteboardItem> m_items;
    std::int64_t m_changeCount = 0;
    // The next accepted write replaces the items instead of adding to them.
    bool m_replaceOnNextWrite = false;
    std::size_t m_writesToRefuse = 0;
    std::size_t m_clearCount = 0;
    std::size_t m_writeCount = 0;
};

} // namespace orvek::platform
