#pragma once

// An in-process hardware input unit that tests drive: units bound to the devices of an
// AudioHardwareModel, rendering a chosen signal on an audio thread the model owns.
//
// Devices: each device of the hardware model has a hardware format (32-bit float, 48 kHz, one
// channel, deinterleaved unless configured otherwise), a slice size (480 frames), a signal and a
// host time on every slice (unless turned off). A new unit reports the system default input as
// its current device.
//
// Pacing: a started unit delivers one slice per slice duration (frames / hardware rate); the first
// slice is due one duration after start() and carries the host time of its first frame.
//   - virtualTime: the slices fall due on the injected clock (the virtual system clock under a
//     TestScheduler). When the clock passes a slice's time, the audio thread calls the input
//     callback and the clock's thread waits until it returned, so a test that advances time has
//     its buffers by then. A slice that falls due while the audio thread is still held by a
//     blocked callback is skipped.
//   - realTime: the audio thread sleeps on the monotonic clock between slices (stress tests).
//
// Faults a test injects:
//   - component missing, or an instance call that answers 0 and leaves no instance;
//   - a status per call (optionally per property and scope, once, a few times or always); a
//     render status is taken when a slice begins and answered by render();
//   - current-device read-back that lags behind a write by a virtual duration, or sticks to the
//     previous device for good;
//   - scripted reads of any property (a format that alternates, a device that drifts after start);
//   - the maximum frames per slice a new unit reports;
//   - a hardware format change (changeHardwareFormat), the only thing that calls stream-format
//     listeners: initialising, starting or rebinding a unit never does;
//   - callbacks that block inside render() until released;
//   - device death: the device reads as not alive, its format reads as empty and its units stop
//     delivering.
// Inspection: every control call of every unit with its status (calls()), instances created and
// alive, slices delivered and callback statuses.
//
// Create with std::make_shared. All members but render() are safe from any thread; listeners
// are called on the thread that injects the change, outside the model's lock.

#include "Platform/AudioEngine/AudioFormat.h"
#include "Platform/AudioHardware/AudioHardwareModel.h"
#include "Platform/AudioHardware/AudioInputUnit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace orvek::platform {

class Clock;

class AudioInputUnitModel final : public AudioInputUnitSystem,
                                  public std::enable_shared_from_this<AudioInputUnitModel> {
public:
    enum class Pacing { virtualTime, realTime };

    // What a device's microphone hears. Samples: channel c plays channels[min(c, last)] in a loop,
    // counted from the unit's first slice.
    struct Signal {
        enum class Kind { silence, tone, samples };
        Kind kind = Kind::silence;
        double frequency = 440;
        float amplitude = 0.5f;
        std::vector<std::vector<float>> channels {};

        [[nodiscard]] static Signal silence() { return {}; }
        [[nodiscard]] static Signal tone(double frequency, float amplitude)
        {
            return { Kind::tone, frequency, amplitude, {} };
        }
        [[nodiscard]] static Signal samples(std::vector<std::vector<float>> channels)
        {
            return { Kind::samples, 0, 0, std::move(channels) };
        }

        bool operator==(const Signal&) const = default;
    };

    struct DeviceSetup {
        double sampleRate = 48'000;
        std::uint32_t channels = 1;
        AudioChannelLayout layout = AudioChannelLayout::deinterleaved;
        std::uint32_t sliceFrames = 480;
        Signal signal {};
        bool hostTimes = true;
    };

    enum class Call {
        findComponent,
        newInstance,
        getProperty,
        setProperty,
        initialize,
        uninitialize,
        start,
        stop,
        addPropertyListener,
        removePropertyListener,
        render,
        dispose,
    };

    // Makes matching calls answer `status`; absent fields match any; `times` absent: always.
    struct StatusInjection {
        Call call;
        std::optional<std::uint32_t> propertyID {};
        std::optional<std::uint32_t> scope {};
        OSStatus status = AudioUnitStatus::paramError;
        std::optional<int> times {};
    };

    struct ScriptedRead {
        OSStatus status = AudioUnitStatus::noError;
        AudioUnitPropertyValue value {};
    };

    // One control call of a unit. Units are numbered from 1 in order of creation; findComponent
    // and a failed newInstance are logged with unit 0.
    struct LoggedCall {
        std::uint64_t unit = 0;
        Call call;
        std::uint32_t propertyID = 0;
        std::uint32_t scope = 0;
        std::uint32_t element = 0;
        std::optional<AudioUnitPropertyValue> value {}; // written value
        OSStatus status = AudioUnitStatus::noError;
    };

    // `clock` paces virtual slices and stamps host times; the system clock when null.
    explicit AudioInputUnitModel(std::shared_ptr<AudioHardwareModel> hardware,
        std::shared_ptr<const Clock> clock = nullptr, Pacing pacing = Pacing::virtualTime);
    ~AudioInputUnitModel() override;
    AudioInputUnitModel(const AudioInputUnitModel&) = delete;
    AudioInputUnitModel& operator=(const AudioInputUnitModel&) = delete;

    // Devices.
    void configureDevice(AudioObjectID device, const DeviceSetup& setup);
    void setSignal(AudioObjectID device, Signal signal);
    // Replaces the hardware format and calls the stream-format listeners of the units bound to it.
    void changeHardwareFormat(AudioObjectID device, double sampleRate, std::uint32_t channels, AudioChannelLayout layout);
    void killDevice(AudioObjectID device);

    // Faults.
    void setComponentAvailable(bool available);
    void setNewInstanceLeavesNoUnit(bool leavesNoUnit);
    void injectStatus(const StatusInjection& injection);
    void clearInjections();
    // Appended to the script of reads of the property on the scope (any unit, any element); with
    // `repeat`, the script plays in a loop until clearScripts().
    void scriptReads(std::uint32_t propertyID, std::uint32_t scope, std::vector<ScriptedRead> reads, bool repeat = false);
    void clearScripts();
    // How long a current device written from now on keeps reading as the previous one; absent: for good.
    void setCurrentDeviceReadbackLag(std::optional<std::chrono::nanoseconds> lag);
    // What new units report as their maximum frames per slice (4096 by default).
    void setMaximumFramesPerSlice(std::uint32_t frames);
    // Holds every callback inside render() from now on, until releaseCallbacks().
    void blockCallbacks();
    void releaseCallbacks();
    [[nodiscard]] bool isCallbackBlocked() const;

    // Inspection.
    [[nodiscard]] std::vector<LoggedCall> calls() const;
    void clearCalls();
    [[nodiscard]] std::size_t instancesCreated() const;
    [[nodiscard]] std::size_t liveInstances() const;
    [[nodiscard]] std::uint64_t slicesDelivered() const { return m_slicesDelivered.load(); }
    [[nodiscard]] std::uint64_t failedCallbacks() const { return m_failedCallbacks.load(); }
    [[nodiscard]] OSStatus lastCallbackStatus() const { return m_lastCallbackStatus.load(); }

    // AudioInputUnitSystem.
    std::optional<AudioComponent> findComponent(const AudioComponentDescription& description) override;
    OSStatus newInstance(AudioComponent component, std::shared_ptr<AudioInputUnit>& instance) override;

    struct Unit;
    class Instance;

private:
    friend class Instance;

    struct JobDone;
    struct Script {
        std::vector<ScriptedRead> reads;
        std::size_t next = 0;
        bool repeat = false;
    };

    // With m_mutex held.
    [[nodiscard]] std::optional<OSStatus> takeInjection(
        Call call, std::optional<std::uint32_t> propertyID = std::nullopt, std::optional<std::uint32_t> scope = std::nullopt);
    [[nodiscard]] std::optional<ScriptedRead> takeScript(std::uint32_t propertyID, std::uint32_t scope);
    [[nodiscard]] DeviceSetup setupLocked(AudioObjectID device) const;
    [[nodiscard]] AudioStreamDescription hardwareFormatLocked(AudioObjectID device) const;
    void logLocked(const LoggedCall& call);

    // The control calls of Instance.
    AudioHardwareResult<AudioUnitPropertyValue> getProperty(Unit& unit, std::uint32_t id, std::uint32_t scope, std::uint32_t element);
    OSStatus setProperty(Unit& unit, std::uint32_t id, std::uint32_t scope, std::uint32_t element, const AudioUnitPropertyValue& value);
    OSStatus initialize(Unit& unit);
    OSStatus uninitialize(Unit& unit);
    OSStatus start(const std::shared_ptr<Unit>& unit);
    OSStatus stop(Unit& unit);
    OSStatus addListener(Unit& unit, std::uint32_t id, AudioUnitPropertyListener listener, void* refCon);
    OSStatus removeListener(Unit& unit, std::uint32_t id, AudioUnitPropertyListener listener, void* refCon);
    OSStatus dispose(Unit& unit);
    void release(Unit& unit);
    OSStatus render(Unit& unit, const AudioTimeStamp& timeStamp, std::uint32_t bus, std::uint32_t frameCount, AudioBufferList& data) noexcept;

    // Pacing.
    void scheduleSlice(const std::shared_ptr<Unit>& unit, std::uint64_t run);
    void sliceDue(const std::weak_ptr<Unit>& unit, std::uint64_t run);
    void audioThreadMain();
    // Runs one slice of `unit` on the audio thread; false when the unit no longer runs.
    bool deliverSlice(Unit& unit, std::uint64_t run);
    void stopPacing(Unit& unit);

    std::shared_ptr<AudioHardwareModel> m_hardware;
    std::shared_ptr<const Clock> m_clock;
    const Pacing m_pacing;

    mutable std::mutex m_mutex;
    std::map<AudioObjectID, DeviceSetup> m_setups;
    // Each device's signal as the audio thread takes it (a reference, so a slice copies nothing).
    std::map<AudioObjectID, std::shared_ptr<const Signal>> m_signals;
    std::set<AudioObjectID> m_deadDevices;
    bool m_componentAvailable = true;
    bool m_leavesNoUnit = false;
    std::vector<StatusInjection> m_injections;
    std::map<std::pair<std::uint32_t, std::uint32_t>, Script> m_scripts;
    std::optional<std::chrono::nanoseconds> m_readbackLag = std::chrono::nanoseconds(0);
    std::uint32_t m_maximumFramesPerSlice = 4096;
    std::vector<LoggedCall> m_calls;
    std::uint64_t m_nextUnit = 1;
    std::vector<std::weak_ptr<Unit>> m_units;
    std::size_t m_liveInstances = 0;

    // The audio thread: jobs (virtual pacing), running units (real-time pacing), the block.
    std::condition_variable m_audioWake;
    struct Job {
        std::weak_ptr<Unit> unit;
        std::uint64_t run;
        std::shared_ptr<JobDone> done;
    };
    std::deque<Job> m_jobs;
    bool m_audioThreadBusy = false;
    bool m_blockCallbacks = false;
    bool m_callbackBlocked = false;
    bool m_quit = false;
    std::condition_variable m_blockChanged;
    std::thread m_audioThread;

    std::atomic<std::uint64_t> m_slicesDelivered { 0 };
    std::atomic<std::uint64_t> m_failedCallbacks { 0 };
    std::atomic<OSStatus> m_lastCallbackStatus { 0 };
};

} // namespace orvek::platform
