/*
 * Records from a PulseAudio source and passes the audio to a client's input callback in slices.
 * Settings are collected under the unit's mutex and frozen by initialize(); start() copies them
 * for the audio thread, connects a record stream and waits until it is ready or has failed. From
 * then on the loop thread reads each fragment, publishes a pointer to the current slice and calls
 * the callback, which calls render() to copy that slice out. Stream moves and failures travel the
 * other way, to property listeners on a separate queue. Stopping, uninitializing, disposing and
 * destruction all end the stream through disconnect().
 */
#include "Platform/AudioHardware/AudioInputUnitPulse.h"

#include "Platform/Async/SerialQueue.h"
#include "Platform/AudioEngine/AudioFormat.h"
#include "Platform/AudioEngine/HostTime.h"
#include "Platform/AudioHardware/AudioHardwarePulse.h"
#include "Platform/AudioHardware/PulseConnection.h"
#include "Platform/Time/Clock.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <pulse/stream.h>
#include <utility>
#include <vector>

namespace orvek::platform {

namespace {

namespace U = AudioUnitStatus;

// Fragments of about this length: one slice of the capture.
constexpr pa_usec_t fragmentMicroseconds = 10'000;

class PulseInputUnit;
// The unit whose input callback runs on this thread, for render().
thread_local PulseInputUnit* t_pulseCallbackUnit = nullptr;

// Gives nullopt when AudioFormat::make() refuses the combination; hardwareFormat() turns that into
// an empty description.
std::optional<AudioStreamDescription> floatFormat(
    double rate, std::uint32_t channels, AudioChannelLayout layout)
{
    auto format = AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, rate, channels, layout);
    if (!format)
        return std::nullopt;
    return format->streamDescription();
}

// Must be owned by a shared_ptr, because reportFormatChange() takes a weak reference to the unit.
// Its state falls into three groups with different guards: control state under m_mutex, stream
// flags under the connection's state mutex, and audio state that the loop thread reads without a
// lock.
class PulseInputUnit final : public AudioInputUnit, public std::enable_shared_from_this<PulseInputUnit> {
public:
    // m_connection is initialized from the m_hardware member, not from the moved-from parameter,
    // so m_hardware has to stay declared first.
    PulseInputUnit(std::shared_ptr<AudioHardwarePulse> hardware, AudioObjectID device)
        : m_hardware(std::move(hardware))
        , m_connection(m_hardware->connection())
        , m_device(device)
    {
    }

    // The stream's callbacks hold a raw pointer to this unit, so they must be removed before the
    // members are destroyed.
    ~PulseInputUnit() override { disconnect(); }

    AudioHardwareResult<AudioUnitPropertyValue> getProperty(
        std::uint32_t id, std::uint32_t scope, std::uint32_t element) override
    {
        std::unique_lock lock(m_mutex);
        if (m_disposed)
            return { U::paramError, {} };
        switch (id) {
        case AudioUnitPropertyID::streamFormat: {
            if (element != audioUnitInputElement
                || (scope != AudioUnitScope::input && scope != AudioUnitScope::output))
                return { U::invalidElement, {} };
            // Until a client format has been set, the output scope falls through and reports the
            // hardware format, which is also what start() then uses.
            if (scope == AudioUnitScope::output && m_clientFormat)
                return { U::noError, *m_clientFormat };
            // The device number is copied so that the mutex can be released before
            // hardwareFormat() queries the device; other callers are not held up meanwhile.
            auto device = m_device;
            lock.unlock();
            return { U::noError, hardwareFormat(device) };
        }
        case AudioUnitPropertyID::maximumFramesPerSlice:
            return { U::noError, m_maximumFrames };
        case AudioUnitPropertyID::currentDevice: {
            if (!m_stream)
                return { U::noError, m_device };
            // Stream calls from outside the loop thread need the loop's lock.
            PulseConnection::Lock loop(*m_connection);
            auto index = pa_stream_get_device_index(m_stream);
            // Without a valid index from the stream, the device that was asked for is reported
            // instead.
            if (index == PA_INVALID_INDEX)
                return { U::noError, m_device };
            // The server's source index is shifted by sourceBase so that it uses the same
            // numbering as m_device.
            return { U::noError, AudioHardwarePulse::sourceBase + index };
        }
        case AudioUnitPropertyID::enableIO:
            if (scope == AudioUnitScope::input && element == audioUnitInputElement)
                return { U::noError, m_enableInput };
            if (scope == AudioUnitScope::output && element == audioUnitOutputElement)
                return { U::noError, m_enableOutput };
            return { U::invalidElement, {} };
        default:
            return { U::invalidProperty, {} };
        }
    }

    // Validates and stores one setting. Most settings are refused once the unit is initialized,
    // because start() relies on them staying put; the input callback is refused only while a
    // stream exists.
    OSStatus setProperty(std::uint32_t id, std::uint32_t scope, std::uint32_t element,
        const AudioUnitPropertyValue& value) override
    {
        const auto* number = std::get_if<std::uint32_t>(&value);
        if (id == AudioUnitPropertyID::currentDevice) {
            // Asked before taking the unit's lock: the server may take a while to answer.
            if (!number || *number == 0)
                return U::paramError;
            // Only sources can be bound, so an unknown device or a sink is refused here. start()
            // queries again, since the device may have gone in the meantime.
            auto device = m_hardware->queryDevice(*number);
            if (!device || device->isSink)
                return U::invalidPropertyValue;
        }
        std::lock_guard lock(m_mutex);
        if (m_disposed)
            return U::paramError;
        switch (id) {
        case AudioUnitPropertyID::enableIO:
            if (!number || *number > 1)
                return U::invalidPropertyValue;
            if (m_initialized)
                return U::initialized;
            if (scope == AudioUnitScope::input && element == audioUnitInputElement)
                m_enableInput = *number;
            else if (scope == AudioUnitScope::output && element == audioUnitOutputElement)
                m_enableOutput = *number;
            else
                return U::invalidElement;
            return U::noError;
        case AudioUnitPropertyID::currentDevice:
            if (m_initialized)
                return U::initialized;
            // Dereferencing is fine here because the check before the lock has already returned
            // for a missing or zero number.
            m_device = *number;
            return U::noError;
        case AudioUnitPropertyID::streamFormat: {
            const auto* description = std::get_if<AudioStreamDescription>(&value);
            if (!description)
                return U::invalidPropertyValue;
            // Only the output side of the input element is writable; the input scope mirrors the
            // hardware.
            if (element != audioUnitInputElement || scope != AudioUnitScope::output)
                return U::propertyNotWritable;
            if (m_initialized)
                return U::initialized;
            // Only the sample type and a usable rate and channel count are checked here. The match
            // with the device waits for start(), because the device can still change. Writing the
            // test as !(rate > 0) also rejects NaN.
            const AudioFormat format(*description);
            if (format.commonFormat() != AudioCommonFormat::pcmFormatFloat32 || format.channelCount() == 0
                || !(format.sampleRate() > 0))
                return U::formatNotSupported;
            m_clientFormat = *description;
            return U::noError;
        }
        case AudioUnitPropertyID::maximumFramesPerSlice:
            if (!number || *number == 0)
                return U::invalidPropertyValue;
            if (m_initialized)
                return U::initialized;
            m_maximumFrames = *number;
            return U::noError;
        case AudioUnitPropertyID::setInputCallback: {
            const auto* record = std::get_if<AudioInputCallbackRecord>(&value);
            if (!record)
                return U::invalidPropertyValue;
            // The running stream works from a copy made by start(), so a new callback could not
            // take effect until the next start.
            if (m_stream)
                return U::cannotDoInCurrentContext;
            m_callback = *record;
            return U::noError;
        }
        default:
            return U::invalidProperty;
        }
    }

    // Freezes the settings without contacting the server; device and format problems show up in
    // start(). Calling it again is harmless and succeeds.
    OSStatus initialize() override
    {
        std::lock_guard lock(m_mutex);
        if (m_disposed)
            return U::paramError;
        m_initialized = true;
        return U::noError;
    }

    OSStatus uninitialize() override
    {
        {
            // The inner scope releases the mutex before disconnect(), which locks the same
            // non-recursive mutex itself.
            std::lock_guard lock(m_mutex);
            if (m_disposed)
                return U::paramError;
            m_initialized = false;
        }
        disconnect();
        return U::noError;
    }

    // Opens the stream in steps: copy the settings, check them against the device, publish the
    // audio state, connect, then wait for the outcome. It blocks until the stream is ready or has
    // failed, and returns noError at once if a stream already exists.
    OSStatus start() override
    {
        AudioObjectID deviceID = 0;
        std::optional<AudioStreamDescription> client;
        {
            std::lock_guard lock(m_mutex);
            if (m_disposed)
                return U::paramError;
            if (!m_initialized)
                return U::uninitialized;
            if (m_stream)
                return U::noError;
            // Copies are taken so that the device query below runs without the mutex.
            deviceID = m_device;
            client = m_clientFormat;
        }
        auto device = m_hardware->queryDevice(deviceID);
        if (!device || device->isSink || device->channels == 0)
            return U::cannotDoInCurrentContext;
        auto format = client ? AudioFormat(*client) : AudioFormat(hardwareFormat(deviceID));
        // There is no conversion, so a 44,100 Hz client format on a 48,000 Hz source is refused.
        // Interleaving may differ, since render() handles both layouts.
        if (format.sampleRate() != device->rate || format.channelCount() != device->channels)
            return U::formatNotSupported;

        pa_sample_spec sampleFormat {};
        sampleFormat.format = PA_SAMPLE_FLOAT32LE;
        sampleFormat.rate = static_cast<std::uint32_t>(device->rate);
        sampleFormat.channels = static_cast<std::uint8_t>(device->channels);
        pa_buffer_attr attributes {};
        // The value -1 leaves a field to the server's default. Only fragsize sets the recording
        // pace; tlength, prebuf and minreq concern playback.
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
        // For 48,000 Hz stereo a frame is 8 bytes, so 10 ms is 480 frames, or 3,840 bytes.
        attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragmentMicroseconds, &sampleFormat));

        {
            // This must happen before the stream is connected, because handleRead() reads these
            // fields without a lock. Sample time restarts at 0 with each new stream.
            std::lock_guard lock(m_mutex);
            m_activeCallback = m_callback;
            m_renderFormat = format;
            m_channels = device->channels;
            m_rate = device->rate;
            m_activeMaximumFrames = m_maximumFrames;
            m_sampleTime = 0;
            m_nextHostTime = 0;
        }
        {
            // Held across creation, callback setup and connection, so the loop cannot run a
            // callback on a half-prepared stream.
            PulseConnection::Lock loop(*m_connection);
            auto* stream = pa_stream_new(m_connection->context(), "Orvek microphone", &sampleFormat, nullptr);
            if (!stream)
                return U::cannotDoInCurrentContext;
            pa_stream_set_state_callback(
                stream, [](pa_stream* s, void* self) { static_cast<PulseInputUnit*>(self)->handleState(s); },
                this);
            pa_stream_set_read_callback(
                stream,
                [](pa_stream* s, std::size_t, void* self) {
                    static_cast<PulseInputUnit*>(self)->handleRead(s);
                },
                this);
            pa_stream_set_moved_callback(
                stream,
                [](pa_stream*, void* self) { static_cast<PulseInputUnit*>(self)->reportFormatChange(); },
                this);
            auto flags = static_cast<pa_stream_flags_t>(
                PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
            if (pa_stream_connect_record(stream, device->name.c_str(), &attributes, flags) < 0) {
                // The callbacks are cleared before the reference is dropped, so nothing can reach
                // this unit through the abandoned stream. m_stream is still null here, so
                // disconnect() would not find it.
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_set_read_callback(stream, nullptr, nullptr);
                pa_stream_set_moved_callback(stream, nullptr, nullptr);
                pa_stream_unref(stream);
                return U::cannotDoInCurrentContext;
            }
            std::lock_guard lock(m_mutex);
            // From here on the stream belongs to the unit, and disconnect() is what releases it.
            m_stream = stream;
        }
        // The loop's lock has been released by now, because the loop thread needs it to run
        // handleState(), which sets the flags and wakes this wait. The second test catches a wait
        // that ended through failure rather than readiness.
        if (!m_connection->waitUntil([this] { return m_streamReady || m_streamFailed; })
            || m_streamFailedNow()) {
            disconnect();
            return U::cannotDoInCurrentContext;
        }
        return U::noError;
    }

    OSStatus stop() override
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_disposed)
                return U::paramError;
        }
        disconnect();
        return U::noError;
    }

    // Copies the current slice into the caller's buffers. It takes no lock: the thread-local check
    // proves the call comes from inside this unit's callback, on the thread that set the slice
    // fields.
    OSStatus render(AudioUnitRenderActionFlags*, const AudioTimeStamp&, std::uint32_t bus,
        std::uint32_t frameCount, AudioBufferList& data) noexcept override
    {
        if (t_pulseCallbackUnit != this)
            return U::cannotDoInCurrentContext;
        if (bus != audioUnitInputElement)
            return U::invalidElement;
        // The whole slice must be taken at once; asking for fewer frames than the callback
        // announced is refused too.
        if (frameCount != m_sliceFrames)
            return U::paramError;
        const bool interleaved = m_renderFormat.isInterleaved();
        const std::uint32_t channels = m_channels;
        // Checked before anything is written, so a refused call leaves the caller's buffers
        // untouched.
        if (!hasRoomForSlice(data, frameCount, channels, interleaved))
            return U::paramError;
        if (interleaved) {
            // The source data is already interleaved, so one copy is enough: 480 stereo frames of
            // 4-byte floats make 3,840 bytes.
            std::memcpy(data.buffers[0].data, m_sliceData, std::size_t { frameCount } * 4 * channels);
            return U::noError;
        }
        for (std::uint32_t c = 0; c < channels; ++c) {
            auto* out = static_cast<float*>(data.buffers[c].data);
            // Picks one channel out of the interleaved data: with 2 channels, frame 3 of channel 1
            // is at index 3 * 2 + 1 = 7.
            for (std::uint32_t f = 0; f < frameCount; ++f)
                out[f] = m_sliceData[std::size_t { f } * channels + c];
        }
        return U::noError;
    }

    // Only stream-format changes are reported, so other properties are refused. Duplicates are
    // kept: a pair added twice is called twice and needs two removals.
    OSStatus addPropertyListener(std::uint32_t id, AudioUnitPropertyListener listener, void* refCon) override
    {
        std::lock_guard lock(m_mutex);
        if (m_disposed || !listener)
            return U::paramError;
        if (id != AudioUnitPropertyID::streamFormat)
            return U::invalidProperty;
        m_listeners.emplace_back(listener, refCon);
        return U::noError;
    }

    OSStatus removePropertyListener(
        std::uint32_t id, AudioUnitPropertyListener listener, void* refCon) override
    {
        std::lock_guard lock(m_mutex);
        if (m_disposed)
            return U::paramError;
        // Both the function and its refCon must match, so one function can serve several clients
        // independently.
        auto found = std::ranges::find(m_listeners, std::pair { listener, refCon });
        if (id != AudioUnitPropertyID::streamFormat || found == m_listeners.end())
            return U::invalidProperty;
        m_listeners.erase(found);
        return U::noError;
    }

    // Ends the stream first, since disconnect() takes m_mutex itself, then marks the unit so that
    // later control calls return paramError. The mark is never cleared.
    OSStatus dispose() override
    {
        disconnect();
        std::lock_guard lock(m_mutex);
        m_disposed = true;
        m_listeners.clear();
        return U::noError;
    }

private:
    // The bound source's rate and channels as deinterleaved float; empty when it is gone.
    AudioStreamDescription hardwareFormat(AudioObjectID deviceID)
    {
        auto device = m_hardware->queryDevice(deviceID);
        if (!device || device->isSink)
            return AudioStreamDescription {};
        return floatFormat(device->rate, device->channels, AudioChannelLayout::deinterleaved)
            .value_or(AudioStreamDescription {});
    }

    // Reads the flag under the mutex that handleState() writes it with.
    bool m_streamFailedNow()
    {
        std::lock_guard lock(m_connection->stateMutex());
        return m_streamFailed;
    }

    // Loop thread.
    void handleState(pa_stream* stream)
    {
        auto state = pa_stream_get_state(stream);
        bool failed = false;
        {
            std::lock_guard lock(m_connection->stateMutex());
            if (state == PA_STREAM_READY)
                m_streamReady = true;
            if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
                // True only for the first failure, so a stream that fails and then terminates is
                // reported to the listeners once.
                failed = !m_streamFailed;
                m_streamFailed = true;
            }
        }
        // Sent on every state change; the predicate in start() decides whether the wait is over.
        m_connection->notifyWaiters();
        if (failed)
            reportFormatChange();
    }

    // Loop thread: the unit's audio thread. Peeks every fragment that is ready and hands it to the
    // input callback in slices; no lock, no allocation.
    void handleRead(pa_stream* stream)
    {
        const std::size_t frameBytes = std::size_t { 4 } * m_channels;
        for (;;) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // Zero bytes means that nothing is queued, and then there is no fragment to drop.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            // Fragments are also discarded here when no callback is set, so they do not pile up in
            // the stream. Sample time does not advance over a hole; only the host time can show
            // it.
            if (!data || !m_activeCallback.callback) {
                // A hole: the server dropped data. No slice, so the consumer sees a gap.
                pa_stream_drop(stream);
                continue;
            }
            pa_usec_t latency = 0;
            int negative = 0;
            // An unknown or negative latency counts as zero, which stamps the fragment with the
            // current time.
            if (pa_stream_get_latency(stream, &latency, &negative) < 0 || negative)
                latency = 0;
            std::size_t frames = bytes / frameBytes;
            // PulseAudio gives latency in microseconds and host times are in nanoseconds, so
            // 12,000 becomes 12,000,000.
            const std::uint64_t first = capturedFragmentHostTime(
                currentHostTime(*SystemClock::shared()), latency * 1000, m_nextHostTime);
            // At 48,000 Hz a fragment of 480 frames ends 10,000,000 ns after its first frame.
            m_nextHostTime = first + static_cast<std::uint64_t>(static_cast<double>(frames) * 1e9 / m_rate);
            std::size_t done = 0;
            while (done < frames) {
                // With a maximum of 4,096, a fragment of 10,000 frames is delivered as 4,096,
                // 4,096 and 1,808.
                auto slice
                    = static_cast<std::uint32_t>(std::min<std::size_t>(frames - done, m_activeMaximumFrames));
                // Points straight into the server's fragment, so the slice is valid only until
                // pa_stream_drop() below.
                m_sliceData = static_cast<const float*>(data) + done * m_channels;
                m_sliceFrames = slice;
                AudioTimeStamp stamp;
                stamp.sampleTime = m_sampleTime;
                // Later slices are stamped by their offset in the fragment: at 48,000 Hz, one
                // starting at frame 4,096 is 85,333,333 ns after the first.
                stamp.hostTime = first + static_cast<std::uint64_t>(static_cast<double>(done) * 1e9 / m_rate);
                stamp.flags = AudioTimeStampFlag::sampleTimeValid | AudioTimeStampFlag::hostTimeValid;
                AudioUnitRenderActionFlags flags = 0;
                // Set only around the callback, so that render() refuses calls made at other times
                // or from other threads.
                t_pulseCallbackUnit = this;
                m_activeCallback.callback(
                    m_activeCallback.refCon, &flags, &stamp, audioUnitInputElement, slice, nullptr);
                t_pulseCallbackUnit = nullptr;
                m_sampleTime += slice;
                done += slice;
            }
            // Releases the fragment and lets the next peek move on; it must follow the last slice,
            // whose data lies in it.
            pa_stream_drop(stream);
        }
    }

    // Any thread: the format listeners run on the back end's queue, holding the unit weakly.
    void reportFormatChange()
    {
        // A weak reference keeps a queued report from prolonging the unit's life; if the unit is
        // gone, the report does nothing.
        std::weak_ptr<PulseInputUnit> weak = weak_from_this();
        m_hardware->listenerQueue()->async([weak] {
            auto self = weak.lock();
            if (!self)
                return;
            std::vector<std::pair<AudioUnitPropertyListener, void*>> listeners;
            {
                std::lock_guard lock(self->m_mutex);
                // The list is copied so that listeners run without m_mutex and can call back into
                // the unit, for instance to read the new format.
                listeners = self->m_listeners;
            }
            for (auto [listener, refCon] : listeners)
                listener(refCon, *self, AudioUnitPropertyID::streamFormat, AudioUnitScope::input,
                    audioUnitInputElement);
        });
    }

    // Ends the record stream. Under the loop's lock, so no callback of it runs afterwards.
    void disconnect()
    {
        pa_stream* stream = nullptr;
        {
            std::lock_guard lock(m_mutex);
            // Taking the pointer out under the mutex means only one caller tears the stream down;
            // later or concurrent calls find null and return.
            stream = std::exchange(m_stream, nullptr);
        }
        if (!stream)
            return;
        PulseConnection::Lock loop(*m_connection);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_moved_callback(stream, nullptr, nullptr);
        // PulseAudio reports an error for disconnecting a stream that was never connected.
        if (pa_stream_get_state(stream) != PA_STREAM_UNCONNECTED)
            pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        // The flags are reset for the next start(), whose wait would otherwise end at once on the
        // old stream's result.
        std::lock_guard state(m_connection->stateMutex());
        m_streamReady = false;
        m_streamFailed = false;
    }

    std::shared_ptr<AudioHardwarePulse> m_hardware;
    std::shared_ptr<PulseConnection> m_connection;

    // Control state, under m_mutex.
    std::mutex m_mutex;
    AudioObjectID m_device;
    std::uint32_t m_enableInput = 0;
    std::uint32_t m_enableOutput = 1;
    std::optional<AudioStreamDescription> m_clientFormat;
    std::uint32_t m_maximumFrames = 4096;
    AudioInputCallbackRecord m_callback;
    bool m_initialized = false;
    bool m_disposed = false;
    std::vector<std::pair<AudioUnitPropertyListener, void*>> m_listeners;
    // Non-null from a successful connect request until disconnect(), so it also tells whether the
    // unit is started.
    pa_stream* m_stream = nullptr;

    // Under the connection's state mutex (the loop's callbacks change them).
    bool m_streamReady = false;
    bool m_streamFailed = false;

    // Set by start() before the stream connects; then read only on the loop's thread.
    AudioInputCallbackRecord m_activeCallback;
    AudioFormat m_renderFormat { AudioStreamDescription {} };
    std::uint32_t m_channels = 1;
    double m_rate = 48'000;
    std::uint32_t m_activeMaximumFrames = 4096;
    // Counts frames delivered since start(), not frames captured.
    double m_sampleTime = 0;
    // The end of the last fragment delivered: no later fragment is stamped before it.
    std::uint64_t m_nextHostTime = 0;
    // The slice being delivered, valid inside the input callback.
    const float* m_sliceData = nullptr;
    std::uint32_t m_sliceFrames = 0;
};

} // namespace

AudioInputUnitSystemPulse::AudioInputUnitSystemPulse(std::shared_ptr<AudioHardwarePulse> hardware)
    : m_hardware(std::move(hardware))
{
}

// Compares type, subtype and manufacturer only. The id 1 is the single handle given out, and
// newInstance() accepts no other.
std::optional<AudioComponent> AudioInputUnitSystemPulse::findComponent(
    const AudioComponentDescription& description)
{
    const auto& wanted = hardwareInputOutputUnitDescription;
    if (description.componentType != wanted.componentType
        || description.componentSubType != wanted.componentSubType
        || description.componentManufacturer != wanted.componentManufacturer)
        return std::nullopt;
    return AudioComponent { 1 };
}

OSStatus AudioInputUnitSystemPulse::newInstance(
    AudioComponent component, std::shared_ptr<AudioInputUnit>& instance)
{
    if (component.id != 1)
        return U::paramError;
    if (!m_hardware->connection()->isConnected())
        return U::cannotDoInCurrentContext;
    // The default input is read once, at creation. If that fails the unit is still made, with
    // audioObjectUnknown as its device until currentDevice is set.
    auto current = readUInt32(*m_hardware, audioSystemObject,
        { AudioSelector::defaultInputDevice, AudioScope::global, audioElementMain });
    instance = std::make_shared<PulseInputUnit>(
        m_hardware, current.succeeded() ? current.value : audioObjectUnknown);
    return U::noError;
}

} // namespace orvek::platform
