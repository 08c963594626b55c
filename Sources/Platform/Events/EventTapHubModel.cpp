/*
 * Keeps the taps and their sources in two tables and runs each event through the taps, newest
 * first. A tap becomes callable in steps: it is created, a source is made for it, and that source
 * is added. Typed keys first update a register of held modifiers, then become an event that is
 * either posted at once or queued until the arrived events are delivered. The tables are read
 * under one mutex, which is released before a callback runs, so callbacks can change the tables in
 * the middle of a delivery.
 */
#include "Platform/Events/EventTapHubModel.h"

#include "Platform/Events/KeyCodeTable.h"
#include "Platform/Events/ModifierFlags.h"

#include <vector>

namespace orvek::platform {

std::optional<EventTapPort> EventTapHubModel::createTap(
    EventTapOption option, std::uint64_t eventMask, EventTapCallback callback, void* userData)
{
    std::lock_guard lock(m_mutex);
    if (m_tapCreationFails || !callback)
        return std::nullopt;
    // Taps and sources draw from one counter that only grows, so the order of the map's keys is
    // the order of creation, which post() relies on.
    auto identifier = m_nextIdentifier++;
    // The set of sources starts empty, so the tap, though enabled, gets no events until
    // addSource().
    m_taps.emplace(identifier, Tap { option, eventMask, callback, userData, true, {}, {} });
    return EventTapPort { identifier };
}

std::optional<EventTapSource> EventTapHubModel::createSource(EventTapPort tap)
{
    std::lock_guard lock(m_mutex);
    if (m_sourceCreationFails || !m_taps.contains(tap.identifier))
        return std::nullopt;
    auto identifier = m_nextIdentifier++;
    // This only records which tap the source belongs to; the tap's own set, which callable()
    // checks, is filled by addSource().
    m_sources.emplace(identifier, tap.identifier);
    return EventTapSource { identifier };
}

void EventTapHubModel::addSource(EventTapSource source)
{
    std::lock_guard lock(m_mutex);
    auto found = m_sources.find(source.identifier);
    if (found == m_sources.end())
        return;
    if (auto tap = m_taps.find(found->second); tap != m_taps.end())
        tap->second.sources.insert(source.identifier);
}

// Takes the source off the tap but leaves it in m_sources, so the same handle can be added again
// later. An unknown handle is ignored.
void EventTapHubModel::removeSource(EventTapSource source)
{
    std::lock_guard lock(m_mutex);
    auto found = m_sources.find(source.identifier);
    if (found == m_sources.end())
        return;
    if (auto tap = m_taps.find(found->second); tap != m_taps.end())
        tap->second.sources.erase(source.identifier);
}

void EventTapHubModel::enableTap(EventTapPort tap, bool enable)
{
    std::lock_guard lock(m_mutex);
    if (auto found = m_taps.find(tap.identifier); found != m_taps.end())
        found->second.enabled = enable;
}

void EventTapHubModel::invalidateTap(EventTapPort tap)
{
    std::lock_guard lock(m_mutex);
    if (m_taps.erase(tap.identifier) == 0)
        return;
    // The sources go with their tap, so a later addSource() with an old handle finds nothing.
    std::erase_if(m_sources, [&tap](const auto& source) { return source.second == tap.identifier; });
}

void EventTapHubModel::setWatchedKeyCodes(EventTapPort tap, std::vector<std::uint16_t> keyCodes)
{
    std::lock_guard lock(m_mutex);
    if (auto found = m_taps.find(tap.identifier); found != m_taps.end())
        found->second.watchedKeyCodes = std::move(keyCodes);
}

// Joins the keys of all taps in the table, including disabled ones and those without an added
// source; a key watched by two taps appears once.
std::set<std::uint16_t> EventTapHubModel::watchedKeyCodes() const
{
    std::lock_guard lock(m_mutex);
    std::set<std::uint16_t> codes;
    for (const auto& [identifier, tap] : m_taps)
        codes.insert(tap.watchedKeyCodes.begin(), tap.watchedKeyCodes.end());
    return codes;
}

// Returns a copy rather than a reference, because the caller uses it after the lock is gone and
// the callback may erase the very tap it belongs to.
std::optional<EventTapHubModel::Tap> EventTapHubModel::callable(std::uint64_t tap) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_taps.find(tap);
    if (found == m_taps.end() || !found->second.enabled || found->second.sources.empty())
        return std::nullopt;
    return found->second;
}

bool EventTapHubModel::post(const TapEvent& event, Withholding withholding)
{
    // An entry is pushed even when the event has no arrival, so a non-empty stack means that a
    // delivery is running. A post from inside a callback stacks a second entry above the first.
    m_deliveries.push_back(event.arrivedAt);
    struct Delivered {
        std::vector<std::optional<std::chrono::nanoseconds>>& deliveries;
        // Popping in a destructor also covers the early return when a tap withholds the event.
        ~Delivered() { deliveries.pop_back(); }
    } delivered { m_deliveries };

    // The identifiers are copied first, since a callback may insert or erase taps and so upset a
    // walk over the map itself. Taps 1, 3 and 5 are visited as 5, 3, 1.
    std::vector<std::uint64_t> order;
    {
        std::lock_guard lock(m_mutex);
        for (auto tap = m_taps.rbegin(); tap != m_taps.rend(); ++tap)
            order.push_back(tap->first);
    }
    // Each tap is looked up again just before its call: one that an earlier callback removed or
    // disabled is skipped, and a tap made meanwhile waits for the next event.
    for (auto identifier : order) {
        auto tap = callable(identifier);
        // A key down has type 10, so the tap needs bit 10 (1024) in its mask to be called.
        if (!tap || (tap->eventMask & eventMaskBit(event.type)) == 0)
            continue;
        auto answer = tap->callback(*this, event, tap->userData);
        // The answer is judged by the option in the copy, so it still counts when the callback has
        // just invalidated its own tap.
        if (answer == TapAnswer::withhold && tap->option == EventTapOption::active && withholding == Withholding::honoured)
            return false;
    }
    return true;
}

// Updates the register before reading the flags, so the event of a modifier press already carries
// that key's bit.
std::optional<TapEvent> EventTapHubModel::pressEvent(std::uint16_t keyCode)
{
    bool modifier = true;
    {
        std::lock_guard lock(m_mutex);
        if (keyCode == KeyCodeTable::capsLock)
            m_capsLock = !m_capsLock;
        else if (KeyCodeTable::modifierKey(keyCode))
            m_heldModifierKeys.insert(keyCode);
        else
            modifier = false;
    }
    return TapEvent { modifier ? TapEventType::flagsChanged : TapEventType::keyDown, keyCode, flags(), std::nullopt };
}

std::optional<TapEvent> EventTapHubModel::releaseEvent(std::uint16_t keyCode)
{
    if (keyCode == KeyCodeTable::capsLock)
        return std::nullopt;
    bool modifier = KeyCodeTable::modifierKey(keyCode).has_value();
    if (modifier) {
        std::lock_guard lock(m_mutex);
        // The key leaves the set before flags() is read; its bit then survives only if another
        // held key has the same mask.
        m_heldModifierKeys.erase(keyCode);
    }
    return TapEvent { modifier ? TapEventType::flagsChanged : TapEventType::keyUp, keyCode, flags(), std::nullopt };
}

bool EventTapHubModel::press(std::uint16_t keyCode)
{
    auto event = pressEvent(keyCode);
    return !event || post(*event);
}

bool EventTapHubModel::release(std::uint16_t keyCode)
{
    auto event = releaseEvent(keyCode);
    return !event || post(*event);
}

// The register changes now, not at delivery, so the waiting event keeps the flags of the moment it
// was typed, whatever is pressed before it is handed over.
void EventTapHubModel::arrivePress(std::uint16_t keyCode, std::chrono::nanoseconds arrivedAt)
{
    if (auto event = pressEvent(keyCode)) {
        event->arrivedAt = arrivedAt;
        std::lock_guard lock(m_mutex);
        m_arrived.push_back(*event);
    }
}

void EventTapHubModel::arriveRelease(std::uint16_t keyCode, std::chrono::nanoseconds arrivedAt)
{
    if (auto event = releaseEvent(keyCode)) {
        event->arrivedAt = arrivedAt;
        std::lock_guard lock(m_mutex);
        m_arrived.push_back(*event);
    }
}

std::size_t EventTapHubModel::arrivedEventCount() const
{
    std::lock_guard lock(m_mutex);
    return m_arrived.size();
}

void EventTapHubModel::deliverArrivedEvents()
{
    // The test is on the stack and not on deliveredEventArrival(), which is also empty while an
    // event without an arrival is being delivered.
    if (!m_deliveries.empty())
        return;
    std::vector<TapEvent> arrived;
    {
        std::lock_guard lock(m_mutex);
        // Swapping the queue out lets post() run without the lock. An event that arrives during
        // the loop goes into the fresh queue and waits for the next call.
        arrived.swap(m_arrived);
    }
    for (const auto& event : arrived)
        post(event);
}

std::optional<std::chrono::nanoseconds> EventTapHubModel::deliveredEventArrival() const
{
    return m_deliveries.empty() ? std::nullopt : m_deliveries.back();
}

std::uint64_t EventTapHubModel::flags() const
{
    std::lock_guard lock(m_mutex);
    std::uint64_t flags = m_capsLock ? ModifierFlags::capsLock : 0;
    // The lookup can be dereferenced unchecked because pressEvent() inserts only keys that
    // modifierKey() knows.
    for (auto keyCode : m_heldModifierKeys)
        flags |= KeyCodeTable::modifierKey(keyCode)->mask;
    return flags;
}

// Calls the callback directly instead of through post(), because the tap's mask and its disabled
// state would both stop the notice there.
void EventTapHubModel::disable(EventTapPort tap, TapEventType reason)
{
    std::optional<Tap> notified;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_taps.find(tap.identifier);
        if (found == m_taps.end())
            return;
        found->second.enabled = false;
        // The notice reaches a tap whose source is on the main loop, disabled as it now is.
        if (!found->second.sources.empty())
            notified = found->second;
    }
    // The call is made on a copy after the lock is released, so the callback can enable the tap
    // again at once.
    if (notified)
        notified->callback(*this, { reason, 0, 0, std::nullopt }, notified->userData);
}

void EventTapHubModel::failTapCreation(bool fails)
{
    std::lock_guard lock(m_mutex);
    m_tapCreationFails = fails;
}

void EventTapHubModel::failSourceCreation(bool fails)
{
    std::lock_guard lock(m_mutex);
    m_sourceCreationFails = fails;
}

std::size_t EventTapHubModel::tapCount() const
{
    std::lock_guard lock(m_mutex);
    return m_taps.size();
}

// A handle that names no tap counts as not enabled.
bool EventTapHubModel::isEnabled(EventTapPort tap) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_taps.find(tap.identifier);
    return found != m_taps.end() && found->second.enabled;
}

} // namespace orvek::platform
