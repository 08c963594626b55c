#include "Platform/AudioHardware/AudioOutputStreamPulse.h"

#include "Platform/Async/SerialQueue.h"
#include "Platform/AudioHardware/PulseConnection.h"

#include <pulse/stream.h>
#include <utility>
#include <vector>

namespace orvek::platform {

namespace {

namespace S = AudioHardwareStatus;

} // namespace

AudioOutputStreamPulse::AudioOutputStreamPulse(std::shared_ptr<PulseConnection> connection,
    const AudioFormat& format, std::shared_ptr<SerialQueue> completionQueue)
    : m_connection(std::move(connection))
    , m_format(format)
    , m_completionQueue(std::move(completionQueue))
{
}

std::shared_ptr<AudioOutputStreamPulse> AudioOutputStreamPulse::open(
    std::shared_ptr<PulseConnection> connection, const AudioFormat& format,
    std::shared_ptr<SerialQueue> completionQueue)
{
    auto stream = std::shared_ptr<AudioOutputStreamPulse>(
        new AudioOutputStreamPulse(std::move(connection), format, std::move(completionQueue)));
    pa_sample_spec spec {};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = static_cast<std::uint32_t>(format.sampleRate());
    spec.channels = static_cast<std::uint8_t>(format.channelCount());
    if (!pa_sample_spec_valid(&spec))
        return nullptr;
    PulseConnection::Lock lock(*stream->m_connection);
    stream->m_stream = pa_stream_new(stream->m_connection->context(), "Orvek cue", &spec, nullptr);
    if (!stream->m_stream)
        return nullptr;
    // The stream's callbacks get a raw pointer: close() (also run by the destructor) clears them
    // under the loop's lock before the object goes.
    pa_stream_set_state_callback(
        stream->m_stream,
        [](pa_stream*, void* userdata) { static_cast<AudioOutputStreamPulse*>(userdata)->handleState(); },
        stream.get());
    return stream;
}

AudioOutputStreamPulse::~AudioOutputStreamPulse()
{
    close();
}

void AudioOutputStreamPulse::handleState()
{
    auto state = pa_stream_get_state(m_stream);
    bool failed = false;
    {
        std::lock_guard lock(m_connection->stateMutex());
        if (state == PA_STREAM_READY)
            m_ready = true;
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !m_closed) {
            failed = !m_failed;
            m_failed = true;
        }
    }
    m_connection->notifyWaiters();
    if (failed)
        failPendingDrains();
}

void AudioOutputStreamPulse::failPendingDrains()
{
    std::deque<PendingDrain> failed;
    {
        std::lock_guard lock(m_connection->stateMutex());
        failed.swap(m_drains);
    }
    for (auto& drain : failed) {
        if (drain.completion)
            m_completionQueue->async([completion = std::move(drain.completion)] { completion(false); });
    }
}

void AudioOutputStreamPulse::handleDrain(bool success)
{
    AudioOutputDrainCompletion completion;
    {
        std::lock_guard lock(m_connection->stateMutex());
        if (m_drains.empty())
            return;
        completion = std::move(m_drains.front().completion);
        m_drains.pop_front();
    }
    if (completion)
        m_completionQueue->async([completion = std::move(completion), success] { completion(success); });
}

bool AudioOutputStreamPulse::usable() const
{
    std::lock_guard lock(m_connection->stateMutex());
    return m_ready && !m_failed && !m_closed;
}

OSStatus AudioOutputStreamPulse::start()
{
    {
        std::lock_guard lock(m_connection->stateMutex());
        if (m_closed || m_failed || m_ready)
            return m_ready ? S::illegalOperation : S::badObject;
    }
    if (!m_connection->isConnected())
        return S::badObject;
    {
        PulseConnection::Lock lock(*m_connection);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING
            | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(m_stream, nullptr, nullptr, flags, nullptr, nullptr) < 0)
            return S::badObject;
    }
    if (!m_connection->waitUntil([this] { return m_ready || m_failed; }))
        return S::badObject;
    return usable() ? S::noError : S::badObject;
}

OSStatus AudioOutputStreamPulse::write(std::span<const float> interleaved)
{
    if (interleaved.size() % m_format.channelCount() != 0)
        return S::badPropertySize;
    if (!usable())
        return S::badObject;
    PulseConnection::Lock lock(*m_connection);
    // Copied by the client library (no free callback), so the caller's buffer may go at once.
    if (pa_stream_write(m_stream, interleaved.data(), interleaved.size_bytes(), nullptr, 0, PA_SEEK_RELATIVE)
        < 0)
        return S::badObject;
    return S::noError;
}

OSStatus AudioOutputStreamPulse::corkTo(bool corked)
{
    if (!usable())
        return S::badObject;
    struct Query {
        PulseConnection::Request* request = nullptr;
        bool success = false;
    } query;
    bool answered = m_connection->request([&](PulseConnection::Request& r) {
        query.request = &r;
        return pa_stream_cork(
            m_stream, corked ? 1 : 0,
            [](pa_stream*, int success, void* userdata) {
                auto& q = *static_cast<Query*>(userdata);
                q.success = success != 0;
                q.request->complete();
            },
            &query);
    });
    return answered && query.success ? S::noError : S::badObject;
}

OSStatus AudioOutputStreamPulse::uncork()
{
    return corkTo(false);
}

OSStatus AudioOutputStreamPulse::cork()
{
    return corkTo(true);
}

OSStatus AudioOutputStreamPulse::flush()
{
    if (!usable())
        return S::badObject;
    {
        // The server still answers the drains already sent; their completions are dropped.
        std::lock_guard lock(m_connection->stateMutex());
        for (auto& drain : m_drains)
            drain.completion = nullptr;
    }
    struct Query {
        PulseConnection::Request* request = nullptr;
        bool success = false;
    } query;
    bool answered = m_connection->request([&](PulseConnection::Request& r) {
        query.request = &r;
        return pa_stream_flush(
            m_stream,
            [](pa_stream*, int success, void* userdata) {
                auto& q = *static_cast<Query*>(userdata);
                q.success = success != 0;
                q.request->complete();
            },
            &query);
    });
    return answered && query.success ? S::noError : S::badObject;
}

AudioHardwareResult<std::uint64_t> AudioOutputStreamPulse::playedFrames()
{
    if (!usable())
        return { S::badObject, 0 };
    PulseConnection::Lock lock(*m_connection);
    pa_usec_t time = 0;
    int result = pa_stream_get_time(m_stream, &time);
    // No timing info yet: nothing has been heard.
    if (result == -PA_ERR_NODATA)
        return { S::noError, 0 };
    if (result < 0)
        return { S::badObject, 0 };
    return { S::noError,
        static_cast<std::uint64_t>(static_cast<double>(time) * m_format.sampleRate() / 1e6) };
}

OSStatus AudioOutputStreamPulse::drain(AudioOutputDrainCompletion completion)
{
    if (!usable())
        return S::badObject;
    PulseConnection::Lock lock(*m_connection);
    auto* operation = pa_stream_drain(
        m_stream,
        [](pa_stream*, int success, void* userdata) {
            static_cast<AudioOutputStreamPulse*>(userdata)->handleDrain(success != 0);
        },
        this);
    if (!operation)
        return S::badObject;
    pa_operation_unref(operation);
    std::lock_guard state(m_connection->stateMutex());
    m_drains.push_back({ std::move(completion) });
    return S::noError;
}

void AudioOutputStreamPulse::close()
{
    {
        std::lock_guard lock(m_connection->stateMutex());
        if (m_closed)
            return;
        m_closed = true;
        m_drains.clear();
    }
    if (!m_stream)
        return;
    PulseConnection::Lock lock(*m_connection);
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    if (pa_stream_get_state(m_stream) != PA_STREAM_UNCONNECTED)
        pa_stream_disconnect(m_stream);
    // Operations still pending on the stream (a drain) are cancelled by the disconnect, and their
    // callbacks, which hold a raw pointer to this object, never run.
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

} // namespace orvek::platform
