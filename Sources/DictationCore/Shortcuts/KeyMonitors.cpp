#include "DictationCore/Shortcuts/KeyMonitors.h"

#include <mutex>
#include <utility>

namespace orvek {

using platform::Json;

// MARK: Double tap

ModifierDoubleTapEventTapMonitor::ModifierDoubleTapEventTapMonitor(std::shared_ptr<KeyMonitorHub> hub, KeyMonitorHub::Registration tap)
    : m_hub(std::move(hub))
    , m_tap(tap)
{
}

std::shared_ptr<ModifierDoubleTapEventTapMonitor> ModifierDoubleTapEventTapMonitor::create(
    std::shared_ptr<KeyMonitorHub> hub, const platform::AccessibilityTrust& trust, Emit emit)
{
    if (!trust.isProcessTrusted())
        return nullptr;
    auto tap = hub->addDoubleTapTap(std::move(emit));
    if (!tap)
        return nullptr;
    return std::shared_ptr<ModifierDoubleTapEventTapMonitor>(new ModifierDoubleTapEventTapMonitor(std::move(hub), *tap));
}

ModifierDoubleTapEventTapMonitor::~ModifierDoubleTapEventTapMonitor()
{
    m_hub->remove(m_tap);
}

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

// MARK: Shortcut hold

struct ActionShortcutHoldMonitor::Watched {
    mutable std::mutex mutex;
    Json bindings = Json::array();

    bool watches(const std::string& shortcutId) const
    {
        std::lock_guard lock(mutex);
        for (const auto& binding : bindings) {
            auto found = binding.find("shortcutId");
            if (found != binding.end() && found->is_string() && found->get<std::string>() == shortcutId)
                return true;
        }
        return false;
    }
};

ActionShortcutHoldMonitor::ActionShortcutHoldMonitor(std::shared_ptr<KeyMonitorHub> hub, std::shared_ptr<Watched> watched)
    : m_hub(std::move(hub))
    , m_watched(std::move(watched))
{
}

std::shared_ptr<ActionShortcutHoldMonitor> ActionShortcutHoldMonitor::create(
    std::shared_ptr<KeyMonitorHub> hub, const platform::AccessibilityTrust& trust, Emit emit)
{
    if (!trust.isProcessTrusted())
        return nullptr;
    auto watched = std::make_shared<Watched>();
    auto onPhase = [watched, emit = std::move(emit)](const KeyMonitorHub::HoldPhase& hold) {
        if (!watched->watches(hold.shortcutId))
            return;
        Json event = { { "shortcutId", hold.shortcutId }, { "phase", hold.phase } };
        if (hold.modifier) {
            event["modifier"] = *hold.modifier;
            if (hold.side)
                event["side"] = *hold.side;
        }
        emit(event);
    };
    auto tap = hub->addHoldTap(std::move(onPhase));
    if (!tap)
        return nullptr;
    auto monitor = std::shared_ptr<ActionShortcutHoldMonitor>(new ActionShortcutHoldMonitor(std::move(hub), std::move(watched)));
    monitor->m_tap = tap;
    return monitor;
}

ActionShortcutHoldMonitor::~ActionShortcutHoldMonitor()
{
    if (m_tap)
        m_hub->remove(*m_tap);
}

void ActionShortcutHoldMonitor::setWatchedKeys(Json bindings)
{
    std::lock_guard lock(m_watched->mutex);
    m_watched->bindings = bindings.is_array() ? std::move(bindings) : Json::array();
}

Json ActionShortcutHoldMonitor::watchedKeys() const
{
    std::lock_guard lock(m_watched->mutex);
    return m_watched->bindings;
}

} // namespace orvek
