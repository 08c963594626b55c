/*
 * Keeps the clipboard's items and counters in memory behind one mutex. A clear leaves the items
 * alone and sets a flag; the next accepted write sees it, empties the list and adds its own item.
 */
#include "Platform/Pasteboard/PasteboardModel.h"

#include <utility>

namespace orvek::platform {

std::int64_t PasteboardModel::changeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_changeCount;
}

std::vector<PasteboardItem> PasteboardModel::items() const
{
    std::lock_guard lock(m_mutex);
    return m_items;
}

std::optional<std::string> PasteboardModel::string() const
{
    std::lock_guard lock(m_mutex);
    return firstString(m_items);
}

std::int64_t PasteboardModel::clearContents()
{
    std::lock_guard lock(m_mutex);
    m_replaceOnNextWrite = true;
    ++m_clearCount;
    return ++m_changeCount;
}

bool PasteboardModel::setString(const std::string& text)
{
    // Takes no lock here, because writeItem() locks the same non-recursive mutex.
    return writeItem(textItem(text));
}

bool PasteboardModel::writeItem(const PasteboardItem& item)
{
    std::lock_guard lock(m_mutex);
    // Refusal comes before the flag is consumed. After a clear and refuseNextWrites(1), the first
    // write fails with the old items intact, and the second replaces them.
    if (m_writesToRefuse > 0) {
        --m_writesToRefuse;
        return false;
    }
    if (std::exchange(m_replaceOnNextWrite, false))
        m_items.clear();
    m_items.push_back(item);
    ++m_writeCount;
    return true;
}

void PasteboardModel::copyFromApplication(std::vector<PasteboardItem> items)
{
    std::lock_guard lock(m_mutex);
    m_items = std::move(items);
    m_replaceOnNextWrite = true;
    ++m_changeCount;
}

void PasteboardModel::refuseNextWrites(std::size_t count)
{
    std::lock_guard lock(m_mutex);
    m_writesToRefuse = count;
}

std::size_t PasteboardModel::clearCount() const
{
    std::lock_guard lock(m_mutex);
    return m_clearCount;
}

std::size_t PasteboardModel::writeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_writeCount;
}

} // namespace orvek::platform
