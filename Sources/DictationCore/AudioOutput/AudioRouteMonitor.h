#pragma once

// Watches the audio route (device list, default input, default output) while one microphone
// capture attempt runs.
//
// The monitor keeps the latest numbered AudioRouteSnapshot and listens to the hardware properties
// that can change what a capture is bound to: the system's device list and default devices, and,
// on the current default devices, their alive flag, sample rate, stream layout, stream list and
// each stream's terminal type. For every reported change it
//   - takes a new snapshot with the next sequence number,
//   - decides at once whether the change invalidates the input the capture publishes, and if so
//     calls onInputRouteInvalidated synchronously on the state queue,
//   - moves its device listeners to the current default devices when the route's identity,
//     the system route or a stream list changed,
//   - hands the snapshot, the detection instant and the decision to the boundary handler, whose
//     calls never overlap and come in increasing sequence order (AudioRouteBoundaryDelivery).
// There is no debounce: every reported change yields a new snapshot and a boundary, even when
// nothing in the snapshot differs. A change whose only address is the running flag ('goin') is
// not a route event.
//
// waitForStableRoute() waits until the latest snapshot is usable and no route event happened for
// a quiet period (counted from the monitor's last event), polling every 50 ms at most; each poll
// reads the whole route again, so a change the listeners missed is still found, numbered, judged
// and delivered.
//
// Usage: create() it with the hardware layer and the continuous clock, start() it, wait for a
// stable route, mark the transitions the caller makes itself, stop() it. start() after stop()
// registers everything anew and continues the numbering.
//
// Threads: all state belongs to the serial state queue ("com.mivoscorp.orvek.dictation.audio-
// route-monitor"). start(), stop(), snapshot() and markTransitionBoundary() may be called from any
// thread: they run inline when the caller already runs on the state queue (from inside
// onInputRouteInvalidated, for example), else they wait for a synchronous visit to it. The
// hardware calls the listeners on the callback queue ("...audio-route-monitor.hal"); they only
// filter the addresses, take the detection instant and post the work to the state queue, holding
// the monitor weakly. onInputRouteInvalidated must return quickly and must neither block nor wait
// for other work of the state queue. waitForStableRoute() runs on the caller's task; several waits
// may run at once. Releasing the last reference removes every listener still registered.
//
// Failures go to the diagnostic logger under the category "AudioRouteMonitor"; no value ever
// reaches the log text.

#include "DictationCore/AudioOutput/AudioRouteBoundaryDelivery.h"
#include "DictationCore/AudioOutput/AudioRouteMonitorError.h"
#include "DictationCore/AudioOutput/AudioRouteSnapshot.h"
#include "Platform/Async/Forward.h"
#include "Platform/AudioHardware/AudioHardware.h"
#include "Platform/Time/Clock.h"
#include "SupportCore/OrvekDiagnosticLogger.h"

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace orvek {

// One changed property as the hardware reported it to a listener.
struct AudioRoutePropertyAddress {
    std::uint32_t selector = 0;
    std::uint32_t scope = 0;
    std::uint32_t element = 0;

    bool operator==(const AudioRoutePropertyAddress&) const = default;
};

class AudioRouteMonitor : public std::enable_shared_from_this<AudioRouteMonitor> {
public:
    // One hardware property of one object; element is always 0 (the main element). Ordered by
    // object, selector, scope and element, as the device listeners are registered.
    struct ListenerRegistration {
        std::uint32_t objectID = 0;
        std::uint32_t selector = 0;
        std::uint32_t scope = 0;
        std::uint32_t element = 0;

        auto operator<=>(const ListenerRegistration&) const = default;
    };

    // What one poll of waitForStableRoute() sees.
    struct Observation {
        bool isStarted = false;
        AudioRouteSnapshot snapshot;
        std::chrono::nanoseconds lastRouteEventAt { 0 }; // since the monitor's clock epoch
    };

    using InputRouteInvalidated = std::function<void()>;
    using RouteBoundaryHandler = AudioRouteBoundaryDelivery::Handler;

    static constexpr std::string_view stateQueueLabel = "com.mivoscorp.orvek.dictation.audio-route-monitor";
    static constexpr std::string_view callbackQueueLabel
        = "com.mivoscorp.orvek.dictation.audio-route-monitor.hal";
    // The longest pause between two polls of waitForStableRoute().
    static constexpr std::chrono::milliseconds pollInterval { 50 };

    // Creates the queues and the logger and takes the clock epoch; starts nothing. `clock` is read
    // on its continuous kind (the system clock when null). The boundary handler is optional.
    [[nodiscard]] static std::shared_ptr<AudioRouteMonitor> create(
        std::shared_ptr<platform::AudioHardware> hardware, std::shared_ptr<const platform::Clock> clock,
        InputRouteInvalidated onInputRouteInvalidated = {},
        RouteBoundaryHandler onRouteBoundaryDetected = {});

    // Removes every listener still registered, directly (not through the state queue). Boundary
    // deliveries already started still run.
    ~AudioRouteMonitor();
    AudioRouteMonitor(const AudioRouteMonitor&) = delete;
    AudioRouteMonitor& operator=(const AudioRouteMonitor&) = delete;

    // Registers the three system listeners ('dev#', 'dIn ', 'dOut'), takes the first snapshot
    // (neither delivered nor judged) and registers the device listeners of its defaults. Does
    // nothing when already started. Throws propertyUnavailable or coreAudio, after removing the
    // listeners this call added; the monitor then stays as it was.
    void start();
    // Removes every listener; keeps the last snapshot and the numbering.
    void stop();
    // The latest snapshot while started; otherwise a fresh read of the hardware stamped with the
    // current sequence number (not stored).
    [[nodiscard]] AudioRouteSnapshot snapshot();
    // When started, takes a new numbered snapshot as the latest and restarts the quiet period,
    // without judging or delivering it. `reason` is the caller's label; it is not used.
    void markTransitionBoundary(std::string_view reason);

    // Waits until the latest snapshot is usable and no route event happened for `quietPeriod`,
    // and returns it. Negative durations count as zero. Throws notStarted when the monitor is not
    // started at a poll, timedOut (with the last observed snapshot) at the deadline, and the
    // task's CancellationError when it is cancelled. The caller keeps the monitor alive until the
    // wait ends.
    [[nodiscard]] platform::Awaitable<AudioRouteSnapshot> waitForStableRoute(
        std::chrono::nanoseconds timeout, std::chrono::nanoseconds quietPeriod);
    // The delivery of boundaries to the boundary handler; null when the monitor has no handler.
    [[nodiscard]] AudioRouteBoundaryDelivery* boundaryDelivery() const { return m_boundaryDelivery.get(); }

private:
    AudioRouteMonitor(std::shared_ptr<platform::AudioHardware> hardware,
        std::shared_ptr<const platform::Clock> clock, InputRouteInvalidated onInputRouteInvalidated,
        RouteBoundaryHandler onRouteBoundaryDetected);

    // Runs `body` on the state queue: inline when already there, else through a synchronous visit.
    template <typename Body> auto onStateQueue(Body body);
    void assertOnStateQueue() const;

    // Everything below runs on the state queue.
    void startOnQueue();
    void stopOnQueue();
    [[nodiscard]] AudioRouteSnapshot captureSnapshot(std::uint64_t sequence);
    [[nodiscard]] std::chrono::nanoseconds monotonicOffset() const;
    [[nodiscard]] bool rebindCurrentDeviceListeners(const AudioRouteSnapshot& snapshot);
    void addListener(const ListenerRegistration& registration,
        std::optional<std::uint32_t> currentInputDeviceID, std::vector<std::uint32_t> inputStreamObjectIDs);
    void removeListener(const ListenerRegistration& registration);
    // Removes the registrations, the last added first, and empties the list.
    void removeListeners(std::vector<ListenerRegistration>& registrations);
    void removeAllListeners();
    void handlePropertyChange(std::uint32_t objectID, const std::vector<AudioRoutePropertyAddress>& addresses,
        std::optional<std::uint32_t> currentInputDeviceID,
        const std::vector<std::uint32_t>& inputStreamObjectIDs, std::chrono::nanoseconds detectedAt);
    void refreshCachedSnapshotFromHALIfNeeded();
    // The state a poll sees and the stable snapshot a poll takes; both first re-read the route
    // while started, so that a change the listeners missed is found.
    [[nodiscard]] Observation currentObservation();
    [[nodiscard]] std::optional<AudioRouteSnapshot> consumeStableObservation(std::uint64_t expectedSequence);

    // Hardware readers: a failed call logs one warning and gives the reader's default.
    [[nodiscard]] std::vector<std::uint32_t> readAllDeviceIDs();
    [[nodiscard]] std::optional<std::uint32_t> readDefaultDeviceID(std::uint32_t selector);
    [[nodiscard]] AudioRouteDeviceSnapshot readDeviceSnapshot(std::uint32_t deviceID);
    [[nodiscard]] std::optional<std::string> readString(std::uint32_t objectID, std::uint32_t selector);
    [[nodiscard]] std::int64_t readChannelCount(std::uint32_t deviceID, std::uint32_t scope);
    [[nodiscard]] std::vector<std::uint32_t> readStreamIDs(std::uint32_t deviceID, std::uint32_t scope);
    [[nodiscard]] std::vector<std::uint32_t> readStreamTerminalTypes(
        std::uint32_t deviceID, std::uint32_t scope);
    void logReadFailure(
        std::int32_t status, std::uint32_t objectID, const platform::AudioPropertyAddress& address);
    // One of the typed reads of AudioHardware.h.
    template <typename T>
    using TypedRead = platform::AudioHardwareResult<T> (*)(
        platform::AudioHardware&, platform::AudioObjectID, const platform::AudioPropertyAddress&);
    // The value of a successful read; a failed one logs a warning and gives nothing.
    template <typename T>
    [[nodiscard]] std::optional<T> readLogged(
        TypedRead<T> reader, std::uint32_t objectID, const platform::AudioPropertyAddress& where);

    std::shared_ptr<platform::AudioHardware> m_hardware;
    OrvekDiagnosticLogger m_logger;
    std::shared_ptr<platform::SerialQueue> m_stateQueue;
    // Where the hardware calls the listeners: a queue of its own, so that listener calls are
    // handled one at a time in the order the hardware made them, never on the state queue itself.
    std::shared_ptr<platform::SerialQueue> m_callbackQueue;
    std::shared_ptr<const platform::Clock> m_clock;
    std::chrono::nanoseconds m_clockEpoch;
    InputRouteInvalidated m_onInputRouteInvalidated;
    std::unique_ptr<AudioRouteBoundaryDelivery> m_boundaryDelivery;

    bool m_isStarted = false;
    std::uint64_t m_sequence = 0;
    std::optional<AudioRouteSnapshot> m_latestSnapshot;
    std::chrono::nanoseconds m_lastRouteEventAt { 0 };
    std::vector<ListenerRegistration> m_registeredSystemProperties;
    std::vector<ListenerRegistration> m_registeredDeviceProperties;
    std::map<ListenerRegistration, platform::AudioPropertyListenerBlock> m_listenerBlocks;
    bool m_deviceListenerCoverageIsComplete = true;
};

} // namespace orvek
