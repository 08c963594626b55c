/*
 * Turns application key and mouse-down events into quick-access callbacks, and removes the
 * installed monitors when their owner goes. create() constructs the object first and installs
 * second; each installed handler then reaches handleKey() or handleMouseDown() through a weak
 * reference. Keys are translated by keyDictionary() from the two tables below. The list of tokens
 * gathered during installation is what the destructor later gives back.
 */
#include "DictationCore/Shortcuts/KeyMonitors.h"

#include "Platform/Events/ModifierFlags.h"
#include "Platform/Text/TextCharacters.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace orvek {

using platform::ApplicationEvent;
using platform::Json;

namespace {

struct QuickAccessKeyName {
    std::uint16_t keyCode;
    std::string_view name;
};

// Looked up before the typed characters, so code 49 gives "space" even when the event carries " ".
constexpr std::array<QuickAccessKeyName, 10> quickAccessKeyNames { {
    { 36, "return" },
    { 48, "tab" },
    { 49, "space" },
    { 51, "delete" },
    { 53, "esc" },
    { 117, "forwardDelete" },
    { 123, "left" },
    { 124, "right" },
    { 125, "down" },
    { 126, "up" },
} };

struct QuickAccessModifier {
    std::uint32_t mask;
    std::string_view name;
};

// Table order is output order: flags with control and command set give ["command", "control"].
constexpr std::array<QuickAccessModifier, 4> quickAccessModifiers { {
    { platform::ModifierFlags::command, "command" },
    { platform::ModifierFlags::shift, "shift" },
    { platform::ModifierFlags::option, "option" },
    { platform::ModifierFlags::control, "control" },
} };

} // namespace

// MARK: Double tap

ModifierDoubleTapMonitor::~ModifierDoubleTapMonitor()
{
    // The members are public and may be left unset; without event monitors there is nothing to
    // remove the tokens through.
    if (!eventMonitors)
        return;
    for (auto monitor : monitors)
        eventMonitors->removeMonitor(monitor);
}

// MARK: Quick access

std::shared_ptr<QuickAccessMonitor> QuickAccessMonitor::create(
    std::shared_ptr<platform::EventMonitors> eventMonitors, OnKey onKey, OnMouseDown onMouseDown, bool forwardKeys)
{
    std::shared_ptr<QuickAccessMonitor> monitor(
        new QuickAccessMonitor(std::move(eventMonitors), std::move(onKey), std::move(onMouseDown), forwardKeys));
    // Must wait until the shared pointer owns the object: inside the constructor weak_from_this()
    // would be empty, and every handler would do nothing.
    monitor->installMonitors();
    return monitor;
}

QuickAccessMonitor::QuickAccessMonitor(
    std::shared_ptr<platform::EventMonitors> eventMonitors, OnKey onKey, OnMouseDown onMouseDown, bool forwardKeys)
    : m_eventMonitors(std::move(eventMonitors))
    , m_onKey(std::move(onKey))
    , m_onMouseDown(std::move(onMouseDown))
    , m_forwardKeys(forwardKeys)
{
}

QuickAccessMonitor::~QuickAccessMonitor()
{
    // The member list is emptied before the first removal, and the loop walks the detached one.
    for (auto monitor : std::exchange(m_monitors, {}))
        m_eventMonitors->removeMonitor(monitor);
}

Json QuickAccessMonitor::keyDictionary(const ApplicationEvent& event)
{
    std::string key = "unknown";
    // A code outside the table with the characters "K" gives "k"; with no characters the initial
    // "unknown" stays.
    if (auto found = std::find_if(quickAccessKeyNames.begin(), quickAccessKeyNames.end(),
            [&event](const auto& entry) { return entry.keyCode == event.keyCode; });
        found != quickAccessKeyNames.end())
        key = found->name;
    else if (event.charactersIgnoringModifiers)
        key = platform::lowercased(*event.charactersIgnoringModifiers);

    auto modifiers = Json::array();
    for (const auto& modifier : quickAccessModifiers) {
        if ((event.flags & modifier.mask) != 0)
            modifiers.push_back(modifier.name);
    }
    return {
        { "key", key },
        { "keyCode", event.keyCode },
        { "modifiers", std::move(modifiers) },
        { "phase", event.type == platform::ApplicationEventType::keyUp ? "holdEnd" : "holdStart" },
        { "isRepeat", event.isRepeat },
        { "windowIdentifier", "quickAccess" },
    };
}

void QuickAccessMonitor::handleKey(const ApplicationEvent& event) const
{
    // Either callback may be empty, and calling an empty std::function throws.
    if (m_onKey)
        m_onKey(keyDictionary(event));
}

void QuickAccessMonitor::handleMouseDown() const
{
    if (m_onMouseDown)
        m_onMouseDown();
}

void QuickAccessMonitor::installMonitors()
{
    using platform::EventMonitorMask;
    // A strong pointer captured here would let installed handlers keep the monitor alive, so the
    // destructor that removes them would not run.
    std::weak_ptr<const QuickAccessMonitor> weak = weak_from_this();
    // Global monitors see other applications' events only with listen-event access, and are
    // installed only then; the question never prompts.
    bool listens = m_eventMonitors->preflightListenEventAccess();
    // Access is read once, so a later grant adds no global monitor to this object. Forwarded keys
    // and access together install four monitors, either one alone two, neither one.
    if (m_forwardKeys) {
        if (listens) {
            m_monitors.push_back(m_eventMonitors->addGlobalMonitor(EventMonitorMask::keys, [weak](const ApplicationEvent& event) {
                if (auto self = weak.lock())
                    self->handleKey(event);
            }));
        }
        m_monitors.push_back(m_eventMonitors->addLocalMonitor(EventMonitorMask::keys, [weak](const ApplicationEvent& event) {
            if (auto self = weak.lock())
                self->handleKey(event);
            // Returned outside the check, so the event travels on even after the monitor has
            // expired.
            return std::optional<ApplicationEvent>(event);
        }));
    }
    if (listens) {
        m_monitors.push_back(m_eventMonitors->addGlobalMonitor(EventMonitorMask::leftAndRightMouseDown, [weak](const ApplicationEvent&) {
            if (auto self = weak.lock())
                self->handleMouseDown();
        }));
    }
    m_monitors.push_back(m_eventMonitors->addLocalMonitor(EventMonitorMask::leftAndRightMouseDown, [weak](const ApplicationEvent& event) {
        if (auto self = weak.lock())
            self->handleMouseDown();
        return std::optional<ApplicationEvent>(event);
    }));
}

} // namespace orvek
