/*
 * Turns batches of recorded X key events into tap events and posts them to an embedded model,
 * which holds the taps and calls them. Each batch is handled in order: auto-repeat releases are
 * dropped, key codes are translated, modifier flags are rebuilt, and keys that no tap watches are
 * masked. Withholding is ignored in every post, so the answers of the taps do not cut a delivery
 * short. The tap and source methods forward to the model, while waiting events are fetched from
 * the recording.
 */
#include "Platform/Events/EventTapHubX11.h"

#include "Platform/Events/EventTapHubModel.h"
#include "Platform/Events/KeyCodeTable.h"
#include "Platform/Events/ModifierFlags.h"
#include "Platform/X11/InputRecordX11.h"
#include "Platform/X11/X11ModifierState.h"

#include <set>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace orvek::platform {

struct EventTapHubX11::Impl {
    EventTapHubModel taps;
    std::unique_ptr<InputRecordX11> record;
    // Needed because the X state has one bit per modifier and cannot tell whether one or two of
    // its keys are down.
    std::set<std::uint16_t> heldModifierKeys;

    // The virtual key code of an X key code: its unshifted keysym, else its shifted one (the
    // keypad digits sit on the second level); nothing for a key the table does not hold.
    std::optional<std::uint16_t> virtualKeyCode(unsigned keycode) const
    {
        for (int level = 0; level < 2; ++level) {
            auto keysym = XkbKeycodeToKeysym(record->queries(), KeyCode(keycode), 0, level);
            if (auto code = KeyCodeTable::keyCode(std::uint32_t(keysym)))
                return code;
        }
        return std::nullopt;
    }

    // True for a whole batch, including the gaps between two posts, when the model itself reports
    // no delivery.
    bool delivering = false;

    void handle(const std::vector<RecordedInput>& batch)
    {
        delivering = true;
        struct Done {
            bool& flag;
            ~Done() { flag = false; }
        } done { delivering };
        // Read once per batch, so keys that a callback starts or stops watching take effect with
        // the next batch.
        auto watched = taps.watchedKeyCodes();
        for (std::size_t index = 0; index < batch.size(); ++index) {
            const auto& input = batch[index];
            auto code = virtualKeyCode(input.detail);
            bool press = input.type == KeyPress;
            // A held key that repeats at time 500 comes as a release and a press, both at 500: the
            // release is skipped and the press goes out as one more key down. A press at 501 would
            // leave both events in place.
            if (!press && index + 1 < batch.size()) {
                const auto& next = batch[index + 1];
                // Auto-repeat: the press that follows at the same time stands for both.
                if (next.type == KeyPress && next.detail == input.detail && next.time == input.time)
                    continue;
            }
            // X reports the modifier state from just before the event, so the key's own change has
            // to be applied by hand below.
            auto flags = modifierFlagsOfX11State(input.state);
            if (code == KeyCodeTable::capsLock) {
                // The state is that before the press, which toggles the lock.
                if (press)
                    taps.post({ TapEventType::flagsChanged, *code, flags ^ ModifierFlags::capsLock, input.arrivedAt },
                        EventTapHubModel::Withholding::ignored);
                continue;
            }
            if (auto modifier = code ? KeyCodeTable::modifierKey(*code) : std::nullopt) {
                if (press) {
                    heldModifierKeys.insert(*code);
                    // The state does not yet include this key: Shift pressed alone arrives without
                    // the Shift bit.
                    flags |= modifier->mask;
                } else {
                    // The key is removed before the search so that it does not count itself. With
                    // both Shift keys down, releasing one finds the other with the same mask and
                    // the bit stays; releasing the second clears it.
                    heldModifierKeys.erase(*code);
                    bool otherHeld = false;
                    for (auto held : heldModifierKeys)
                        otherHeld = otherHeld || KeyCodeTable::modifierKey(held)->mask == modifier->mask;
                    if (!otherHeld)
                        flags &= ~std::uint64_t(modifier->mask);
                }
                taps.post({ TapEventType::flagsChanged, *code, flags, input.arrivedAt }, EventTapHubModel::Withholding::ignored);
                continue;
            }
            // A key without a virtual key code takes the same path as an unwatched one.
            std::uint16_t reported = code && watched.contains(*code) ? *code : KeyCodeTable::otherKey;
            taps.post({ press ? TapEventType::keyDown : TapEventType::keyUp, reported, flags, input.arrivedAt },
                EventTapHubModel::Withholding::ignored);
        }
    }
};

EventTapHubX11::EventTapHubX11(std::shared_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

EventTapHubX11::~EventTapHubX11() = default;

std::shared_ptr<EventTapHubX11> EventTapHubX11::create(const std::optional<std::string>& display, std::shared_ptr<const Clock> clock)
{
    auto impl = std::make_shared<Impl>();
    // The callback holds a raw pointer because Impl owns the recording; a shared pointer here
    // could make the two keep each other alive.
    impl->record = InputRecordX11::create(
        display, InputRecordX11::Events::keys, [raw = impl.get()](const std::vector<RecordedInput>& batch) { raw->handle(batch); },
        std::move(clock));
    if (!impl->record)
        return nullptr;
    return std::shared_ptr<EventTapHubX11>(new EventTapHubX11(std::move(impl)));
}

std::optional<EventTapPort> EventTapHubX11::createTap(
    EventTapOption option, std::uint64_t eventMask, EventTapCallback callback, void* userData)
{
    return m_impl->taps.createTap(option, eventMask, callback, userData);
}

std::optional<EventTapSource> EventTapHubX11::createSource(EventTapPort tap)
{
    return m_impl->taps.createSource(tap);
}

void EventTapHubX11::addSource(EventTapSource source)
{
    m_impl->taps.addSource(source);
}

void EventTapHubX11::removeSource(EventTapSource source)
{
    m_impl->taps.removeSource(source);
}

void EventTapHubX11::enableTap(EventTapPort tap, bool enable)
{
    m_impl->taps.enableTap(tap, enable);
}

void EventTapHubX11::invalidateTap(EventTapPort tap)
{
    m_impl->taps.invalidateTap(tap);
}

// Does nothing during a delivery, since a nested one would hand newer events to the taps ahead of
// the rest of the current batch. The arrival alone is not enough to detect this, as it is empty
// between posts, so the batch flag is checked too.
void EventTapHubX11::deliverArrivedEvents()
{
    if (!m_impl->taps.deliveredEventArrival() && !m_impl->delivering)
        m_impl->record->deliverArrived();
}

// Has a value only while the model is inside a post, because the recorded arrival is passed along
// with each event.
std::optional<std::chrono::nanoseconds> EventTapHubX11::deliveredEventArrival() const
{
    return m_impl->taps.deliveredEventArrival();
}

void EventTapHubX11::setWatchedKeyCodes(EventTapPort tap, std::vector<std::uint16_t> keyCodes)
{
    m_impl->taps.setWatchedKeyCodes(tap, std::move(keyCodes));
}

} // namespace orvek::platform
