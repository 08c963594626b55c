/*
 * Swaps and hands out one process-wide event handler under a mutex.
 */
#include "DictationCore/Shortcuts/RendererBridge.h"

#include <utility>

namespace orvek {

RendererBridge& RendererBridge::shared()
{
    // Not deleted, so code running during static destruction can still use it.
    static auto* bridge = new RendererBridge;
    return *bridge;
}

RendererBridge::EventHandler RendererBridge::onEvent() const
{
    std::lock_guard lock(m_mutex);
    return m_onEvent;
}

RendererBridge::EventHandler RendererBridge::setOnEvent(EventHandler handler)
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_onEvent, std::move(handler));
}

} // namespace orvek
