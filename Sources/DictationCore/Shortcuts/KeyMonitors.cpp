#include "DictationCore/Shortcuts/KeyMonitors.h"

#include <utility>

namespace orvek {

using platform::Json;

// MARK: Quick access

QuickAccessMonitor::QuickAccessMonitor(std::shared_ptr<KeyMonitorHub> hub, OnKey onKey, OnMouseDown onMouseDown, bool forwardKeys)
    : m_hub(std::move(hub))
    , m_onKey(std::move(onKey))
    , m_onMouseDown(std::move(onMouseDown))
    , m_forwardKeys(forwardKeys)
{
}

QuickAccessMonitor::~QuickAccessMonitor()
{
    for (auto monitor : m_monitors)
        m_hub->remove(monitor);
}

Json QuickAccessMonitor::keyDictionary(const KeyMonitorHub::KeyStroke& stroke)
{
    return {
        { "key", stroke.key },
        { "keyCode", stroke.keyCode },
        { "modifiers", stroke.modifiers },
        { "phase", stroke.keyUp ? "holdEnd" : "holdStart" },
        { "isRepeat", stroke.isRepeat },
        { "windowIdentifier", "quickAccess" },
    };
}

void QuickAccessMonitor::installMonitors()
{
    auto keep = [this](std::optional<KeyMonitorHub::Registration> registration) {
        if (registration)
            m_monitors.push_back(*registration);
    };
    if (m_forwardKeys) {
        auto onKey = [onKey = m_onKey](const KeyMonitorHub::KeyStroke& stroke) {
            if (onKey)
                onKey(keyDictionary(stroke));
        };
        keep(m_hub->addKeyMonitor(KeyMonitorHub::Scope::global, onKey));
        keep(m_hub->addKeyMonitor(KeyMonitorHub::Scope::local, onKey));
    }
    auto onMouseDown = [onMouseDown = m_onMouseDown] {
        if (onMouseDown)
            onMouseDown();
    };
    keep(m_hub->addMouseDownMonitor(KeyMonitorHub::Scope::global, onMouseDown));
    keep(m_hub->addMouseDownMonitor(KeyMonitorHub::Scope::local, onMouseDown));
}

} // namespace orvek
