#pragma once

// The only object that opens the microphone hardware: one hardware input unit, made input-only,
// bound to one explicit input device and delivering 32-bit float samples in the caller's format to
// a consumer on the real-time audio thread.
//
// Calling order for a live graph (fixed): create(), setDeviceID(), optionally format() reads,
// installTap(), prepare(), start(); later stop() and finally reset() (also run on destruction).
// The system never restarts a stopped engine; every rebuilt graph gets a new engine.
//
// Failures: every failing unit status in binding, tap installation, preparation and start is
// reported as the diagnostic event "physical_input_operation_failed" and thrown as a DomainError of
// domain "OrvekPhysicalMicrophone" with the status as code and the description
// "<stage> failed (<status>)". Broken preconditions throw the same domain with a fixed code and no
// description: -1 no hardware unit component, -2 the instance call left no unit, -3 installTap()
// without a unit or after prepare(), -4 maximum frames per slice outside 1 ... 131,072 or no render
// buffer, -5 prepare() without a unit, -6 start() without a prepared unit. stop() and reset() never
// throw; a failing stop or dispose is reported and leaves the flag or the unit in place, so a later
// reset() tries again.
//
// Threads: every member but the render callback and the format listener is called by the owning
// capture actor, one call at a time; the engine has no lock. The render callback runs on the
// unit's real-time audio thread: it never locks, allocates, logs, throws or emits a diagnostic
// event; it reads `delivering` with acquire ordering and hands the consumer the one render buffer
// (valid only during the call, reused for every slice) and the slice's host time when the time
// stamp carries one. The consumer and the buffer change only while the unit is not initialised
// (installTap) or after it was stopped and disposed (reset), so a callback never sees them change.
// The format listener runs on a thread of the unit and only posts
// configurationChangeNotification with the engine as object.
//
// Lifetime: create with create(); the render callback holds the engine strongly for its duration.
// The capture reads running() and clears delivering() directly when it removes its tap.

#include "Platform/AudioEngine/AudioFormat.h"
#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/AudioHardware/AudioInputUnit.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvek::platform {
class NotificationCenter;
}

namespace orvek {

class PhysicalMicrophoneEngine : public std::enable_shared_from_this<PhysicalMicrophoneEngine> {
public:
    // Receives each rendered buffer and its host time (absent when the slice had none); audio thread.
    using Consumer = std::function<void(const platform::AudioPCMBuffer& buffer, std::optional<std::uint64_t> hostTime)>;

    // "OrvekPhysicalMicrophoneConfigurationChange".
    static const std::string configurationChangeNotification;
    // The error domain, "OrvekPhysicalMicrophone".
    static constexpr const char* errorDomain = "OrvekPhysicalMicrophone";
    // The largest render buffer, in frames.
    static constexpr std::uint32_t maximumRenderFrames = 131'072;

    // An empty engine; makes no system call. Notifications go to `notifications` (the process's
    // centre when null).
    [[nodiscard]] static std::shared_ptr<PhysicalMicrophoneEngine> create(
        std::shared_ptr<platform::AudioInputUnitSystem> system, platform::NotificationCenter* notifications = nullptr);
    ~PhysicalMicrophoneEngine();
    PhysicalMicrophoneEngine(const PhysicalMicrophoneEngine&) = delete;
    PhysicalMicrophoneEngine& operator=(const PhysicalMicrophoneEngine&) = delete;

    // Creates the unit, makes it input-only and binds it to the device (no write when the unit
    // already reports it). Once per engine.
    void setDeviceID(std::uint32_t deviceID, std::optional<std::string> traceID, std::optional<std::string> sessionID);
    // Sets the client format, allocates the render buffer and installs the input callback.
    void installTap(const platform::AudioFormat& format, Consumer consumer);
    // Initialises the unit and registers the stream-format listener.
    void prepare();
    void start();
    void stop();
    void reset();

    // The stream format of the input element on `scope` (AudioUnitScope::input: hardware format;
    // AudioUnitScope::output: client format); an empty format without a unit or when the read fails.
    [[nodiscard]] platform::AudioFormat format(std::uint32_t scope) const;

    // Whether the once-only warm-up of the audio run time succeeded. Evaluated on the first read
    // in the process, with the system given then; thread-safe.
    [[nodiscard]] static bool runtimePreparation(const std::shared_ptr<platform::AudioInputUnitSystem>& system);
    // One warm-up run (what runtimePreparation evaluates once): a unit with both directions
    // disabled, bound to no device and never initialised, created and disposed.
    [[nodiscard]] static bool prepareRuntime(platform::AudioInputUnitSystem& system);

    // State, for the capture and for tests.
    [[nodiscard]] const std::shared_ptr<platform::AudioInputUnit>& unit() const { return m_unit; }
    [[nodiscard]] std::atomic<bool>& delivering() { return m_delivering; }
    [[nodiscard]] const std::atomic<bool>& running() const { return m_running; }
    [[nodiscard]] bool isInitialized() const { return m_initialized; }
    [[nodiscard]] bool isObserving() const { return m_observing; }
    [[nodiscard]] const platform::AudioPCMBuffer* buffer() const { return m_buffer.get(); }
    [[nodiscard]] const std::optional<std::string>& diagnosticTraceID() const { return m_diagnosticTraceID; }
    [[nodiscard]] const std::optional<std::string>& diagnosticSessionID() const { return m_diagnosticSessionID; }

private:
    PhysicalMicrophoneEngine(std::shared_ptr<platform::AudioInputUnitSystem> system, platform::NotificationCenter* notifications);

    void check(platform::OSStatus status, const char* stage);
    void reportBindingStage() const;
    void emit(const char* level, const char* event) const;

    static platform::OSStatus renderInput(void* refCon, platform::AudioUnitRenderActionFlags* actionFlags,
        const platform::AudioTimeStamp* timeStamp, std::uint32_t bus, std::uint32_t frameCount,
        platform::AudioBufferList* data);
    static void configurationChanged(
        void* refCon, platform::AudioInputUnit& unit, std::uint32_t propertyID, std::uint32_t scope, std::uint32_t element);

    std::shared_ptr<platform::AudioInputUnitSystem> m_system;
    platform::NotificationCenter* m_notifications;

    std::shared_ptr<platform::AudioInputUnit> m_unit;
    std::unique_ptr<platform::AudioPCMBuffer> m_buffer;
    Consumer m_consumer;
    std::atomic<bool> m_delivering { false };
    std::atomic<bool> m_running { false };
    bool m_initialized = false;
    bool m_observing = false;
    std::optional<std::string> m_diagnosticTraceID;
    std::optional<std::string> m_diagnosticSessionID;
};

} // namespace orvek
