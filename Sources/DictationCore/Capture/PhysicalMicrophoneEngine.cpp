/*
 * Drives one hardware input unit from binding to disposal and passes its rendered slices to a
 * consumer. Setup runs on the caller's side: setDeviceID() creates and binds the unit,
 * installTap() sets format, buffer and callback, prepare() initialises, and start() opens the
 * flow. From then on the unit calls renderInput(), which pulls samples into the single shared
 * buffer and forwards them while the delivering flag is set. Failed unit calls during setup go
 * through check(), broken preconditions through fail(), and reset() undoes whatever part of the
 * setup was reached.
 */
#include "DictationCore/Capture/PhysicalMicrophoneEngine.h"

#include "DictationCore/Capture/ActionSkillAudioDiagnostics.h"
#include "Platform/Core/DomainError.h"
#include "Platform/Notifications/NotificationCenter.h"

#include <mutex>

namespace orvek {

using namespace platform;

const std::string PhysicalMicrophoneEngine::configurationChangeNotification = "OrvekPhysicalMicrophoneConfigurationChange";

namespace {

// Unlike check(), this throws without emitting a diagnostic event.
[[noreturn]] void fail(std::int64_t code)
{
    throw DomainError(PhysicalMicrophoneEngine::errorDomain, code);
}

} // namespace

std::shared_ptr<PhysicalMicrophoneEngine> PhysicalMicrophoneEngine::create(
    std::shared_ptr<AudioInputUnitSystem> system, NotificationCenter* notifications)
{
    // The constructor is private, so std::make_shared cannot reach it. Shared ownership is
    // required, because renderInput() locks a weak reference to the engine before it touches
    // anything.
    return std::shared_ptr<PhysicalMicrophoneEngine>(new PhysicalMicrophoneEngine(std::move(system), notifications));
}

PhysicalMicrophoneEngine::PhysicalMicrophoneEngine(std::shared_ptr<AudioInputUnitSystem> system, NotificationCenter* notifications)
    : m_system(std::move(system))
    , m_notifications(notifications ? notifications : &NotificationCenter::defaultCenter())
{
}

PhysicalMicrophoneEngine::~PhysicalMicrophoneEngine()
{
    reset();
}

void PhysicalMicrophoneEngine::emit(const char* level, const char* event) const
{
    ActionSkillAudioDiagnostics::emit(level, event, m_diagnosticTraceID, m_diagnosticSessionID);
}

void PhysicalMicrophoneEngine::reportBindingStage() const
{
    emit("info", "physical_input_binding_stage");
}

void PhysicalMicrophoneEngine::check(OSStatus status, const char* stage)
{
    if (status == AudioUnitStatus::noError)
        return;
    // The event is emitted before the throw, so the failure is reported even if a caller swallows
    // the exception.
    emit("error", "physical_input_operation_failed");
    throw DomainError(errorDomain, status, std::string(stage) + " failed (" + std::to_string(status) + ")");
}

void PhysicalMicrophoneEngine::setDeviceID(
    std::uint32_t deviceID, std::optional<std::string> traceID, std::optional<std::string> sessionID)
{
    // The identifiers are stored before anything can fail, so that every event emitted below,
    // including one for a zero device ID, carries them.
    m_diagnosticTraceID = std::move(traceID);
    m_diagnosticSessionID = std::move(sessionID);
    if (deviceID == 0)
        check(AudioUnitStatus::paramError, "bind_device");
    reportBindingStage();

    const auto component = m_system->findComponent(hardwareInputOutputUnitDescription);
    if (!component)
        fail(-1);
    reportBindingStage();

    std::shared_ptr<AudioInputUnit> created;
    const OSStatus createStatus = m_system->newInstance(*component, created);
    // The unit is kept before the status is checked: if the call failed yet left an instance
    // behind, reset() can still dispose of it.
    m_unit = std::move(created);
    check(createStatus, "create_unit");
    reportBindingStage();
    if (!m_unit)
        fail(-2);

    // Input and output are switched before the device is bound and well before prepare(), since a
    // hardware unit takes its enable settings only while uninitialised.
    check(m_unit->setProperty(AudioUnitPropertyID::enableIO, AudioUnitScope::input, audioUnitInputElement, 1u),
        "enable_input");
    check(m_unit->setProperty(AudioUnitPropertyID::enableIO, AudioUnitScope::output, audioUnitOutputElement, 0u),
        "disable_output");
    reportBindingStage();

    // A failed read is not an error here; it simply falls through to the explicit write below,
    // whose status does count.
    const auto current = readUnitUInt32(*m_unit, AudioUnitPropertyID::currentDevice, AudioUnitScope::global, 0);
    if (current.succeeded() && current.value == deviceID) {
        reportBindingStage();
        return;
    }
    check(m_unit->setProperty(AudioUnitPropertyID::currentDevice, AudioUnitScope::global, 0, deviceID), "bind_device");
    reportBindingStage();
}

void PhysicalMicrophoneEngine::installTap(const AudioFormat& format, Consumer consumer)
{
    // Once the unit is initialised, the audio thread may be using the buffer and the consumer, so
    // replacing them is refused.
    if (!m_unit || m_initialized)
        fail(-3);
    // The output scope of the input element is the side on which the unit hands samples to the
    // application, so the unit converts from the hardware format to this one.
    check(m_unit->setProperty(AudioUnitPropertyID::streamFormat, AudioUnitScope::output, audioUnitInputElement,
              format.streamDescription()),
        "set_client_format");
    // The buffer is sized once for the largest slice the unit announces, so the audio thread never
    // has to allocate. If the unit reports 4096, the capacity is 4096 frames and renderInput()
    // rejects a slice of 4097.
    const auto maximum = readUnitUInt32(*m_unit, AudioUnitPropertyID::maximumFramesPerSlice, AudioUnitScope::global, 0);
    check(maximum.status, "read_maximum_slice");
    if (maximum.value < 1 || maximum.value > maximumRenderFrames)
        fail(-4);
    auto buffer = AudioPCMBuffer::create(format, maximum.value);
    if (!buffer)
        fail(-4);
    m_buffer = std::move(buffer);
    m_consumer = std::move(consumer);
    // The callback is installed last, when the buffer and consumer it reads are already in place.
    // It receives a raw pointer to this engine, which therefore has to outlive the registration.
    check(m_unit->setProperty(AudioUnitPropertyID::setInputCallback, AudioUnitScope::global, 0,
              AudioInputCallbackRecord { &PhysicalMicrophoneEngine::renderInput, this }),
        "set_input_callback");
}

void PhysicalMicrophoneEngine::prepare()
{
    if (!m_unit)
        fail(-5);
    check(m_unit->initialize(), "initialize_unit");
    // Set before the listener is added, so that a failure there still leaves reset() knowing that
    // the unit must be uninitialised.
    m_initialized = true;
    check(m_unit->addPropertyListener(AudioUnitPropertyID::streamFormat, &PhysicalMicrophoneEngine::configurationChanged, this),
        "observe_format");
    m_observing = true;
}

void PhysicalMicrophoneEngine::start()
{
    if (!m_unit || !m_initialized)
        fail(-6);
    // Delivery opens before the unit starts, because the first callback can arrive before start()
    // returns and its slice would otherwise be dropped. A failed start closes it again.
    m_delivering.store(true);
    const OSStatus status = m_unit->start();
    if (status != AudioUnitStatus::noError) {
        m_delivering.store(false);
        check(status, "start_unit");
    }
    m_running.store(true);
}

void PhysicalMicrophoneEngine::stop()
{
    // Delivery is closed first and unconditionally, so later callbacks skip the consumer even if
    // the unit refuses to stop. The running flag is cleared only on success, which lets the stop
    // in reset() try again.
    m_delivering.store(false);
    if (!m_unit || !m_running.load())
        return;
    if (m_unit->stop() == AudioUnitStatus::noError)
        m_running.store(false);
    else
        emit("error", "physical_input_stop_failed");
}

// Tears down in the reverse order of setup and can be called repeatedly; without a unit it ends
// after stop(). The listener goes first, while the unit still exists to remove it from.
void PhysicalMicrophoneEngine::reset()
{
    stop();
    if (!m_unit)
        return;
    if (m_observing) {
        static_cast<void>(m_unit->removePropertyListener(
            AudioUnitPropertyID::streamFormat, &PhysicalMicrophoneEngine::configurationChanged, this));
        m_observing = false;
    }
    if (m_initialized && m_unit->uninitialize() == AudioUnitStatus::noError)
        m_initialized = false;
    static_cast<void>(m_unit->setProperty(AudioUnitPropertyID::enableIO, AudioUnitScope::input, audioUnitInputElement, 0u));
    const OSStatus disposeStatus = m_unit->dispose();
    emit(disposeStatus == AudioUnitStatus::noError ? "info" : "error", "physical_input_unit_released");
    // While the unit is not disposed of, it may still call back, so the consumer and buffer stay
    // alive with it and are released only after a successful dispose.
    if (disposeStatus != AudioUnitStatus::noError)
        return;
    m_unit.reset();
    m_initialized = false;
    m_running.store(false);
    m_consumer = nullptr;
    m_buffer.reset();
}

AudioFormat PhysicalMicrophoneEngine::format(std::uint32_t scope) const
{
    if (!m_unit)
        return AudioFormat(AudioStreamDescription {});
    const auto read = readUnitStreamFormat(*m_unit, scope, audioUnitInputElement);
    return AudioFormat(read.succeeded() ? read.value : AudioStreamDescription {});
}

OSStatus PhysicalMicrophoneEngine::renderInput(void* refCon, AudioUnitRenderActionFlags* actionFlags,
    const AudioTimeStamp* timeStamp, std::uint32_t, std::uint32_t frameCount, AudioBufferList*)
{
    // Keep the engine alive for the call. The lock is one atomic step on the control block; it
    // fails only while the engine is being destroyed, whose reset waits for this call to end.
    const auto engine = static_cast<PhysicalMicrophoneEngine*>(refCon)->weak_from_this().lock();
    // A slice larger than the buffer is refused before rendering, as the samples would not fit.
    if (!engine || !engine->m_unit || !engine->m_buffer || !timeStamp || engine->m_buffer->frameCapacity() < frameCount)
        return AudioUnitStatus::paramError;
    AudioPCMBuffer& buffer = *engine->m_buffer;
    buffer.setFrameLength(frameCount);
    // Rendering happens even when delivery is closed; the samples are then dropped and the unit
    // still gets a success status.
    const OSStatus status
        = engine->m_unit->render(actionFlags, *timeStamp, audioUnitInputElement, frameCount, buffer.mutableAudioBufferList());
    if (status != AudioUnitStatus::noError)
        return status;
    if (engine->m_delivering.load(std::memory_order_acquire) && engine->m_consumer) {
        std::optional<std::uint64_t> hostTime;
        // The host time field has meaning only when its flag is set, so an unflagged stamp is
        // passed on as absent.
        if ((timeStamp->flags & AudioTimeStampFlag::hostTimeValid) != 0)
            hostTime = timeStamp->hostTime;
        engine->m_consumer(buffer, hostTime);
    }
    return AudioUnitStatus::noError;
}

void PhysicalMicrophoneEngine::configurationChanged(void* refCon, AudioInputUnit&, std::uint32_t, std::uint32_t, std::uint32_t)
{
    auto* engine = static_cast<PhysicalMicrophoneEngine*>(refCon);
    // The notification carries a weak reference, so a pending one doesn't prolong the engine's
    // life.
    engine->m_notifications->post(configurationChangeNotification, engine->weak_from_this());
}

bool PhysicalMicrophoneEngine::prepareRuntime(AudioInputUnitSystem& system)
{
    const auto component = system.findComponent(hardwareInputOutputUnitDescription);
    if (!component)
        return false;
    std::shared_ptr<AudioInputUnit> unit;
    if (system.newInstance(*component, unit) != AudioUnitStatus::noError || !unit)
        return false;
    // Both writes are made, whatever the first answered.
    const OSStatus output = unit->setProperty(AudioUnitPropertyID::enableIO, AudioUnitScope::output, audioUnitOutputElement, 0u);
    const OSStatus input = unit->setProperty(AudioUnitPropertyID::enableIO, AudioUnitScope::input, audioUnitInputElement, 0u);
    const bool prepared = output == AudioUnitStatus::noError && input == AudioUnitStatus::noError;
    ActionSkillAudioDiagnostics::emit("info", "dictation_audio_runtime_prepared");
    // The unit is disposed of whether or not the writes succeeded, and the dispose status doesn't
    // affect the result.
    static_cast<void>(unit->dispose());
    return prepared;
}

bool PhysicalMicrophoneEngine::runtimePreparation(const std::shared_ptr<AudioInputUnitSystem>& system)
{
    static std::once_flag once;
    static bool value = false;
    // The first call settles the answer for the process: a null system on that call fixes it at
    // false, even if a later caller passes a valid one. Concurrent callers wait here until the
    // value is written. Should the warm-up throw, the flag stays unset and the next call runs it
    // again.
    std::call_once(once, [&] { value = system && prepareRuntime(*system); });
    return value;
}

} // namespace orvek
