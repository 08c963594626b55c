/*
 * Plays a stream through libpulse, whose callbacks run under the connection's loop lock. That lock
 * guards the pa_stream and the drain operations, while the connection's state mutex guards the
 * ready, failed and closed flags and the ledger. Where both are held, the loop lock is taken
 * first; keep that order to avoid a deadlock. Each drain has a ledger entry and an operation
 * record under the same token, and its answer is posted to the completion queue instead of being
 * called in place.
 */
#include "Platform/AudioHardware/AudioOutputStreamPulse.h"

#include "Platform/Async/SerialQueue.h"
#include "Platform/AudioHardware/PulseConnection.h"

#include <functional>
#include <optional>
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
    // On the failure returns below, this pointer destroys the object; close() then finds no
    // pa_stream and has nothing to release.
    auto stream = std::shared_ptr<AudioOutputStreamPulse>(
        new AudioOutputStreamPulse(std::move(connection), format, std::move(completionQueue)));
    pa_sample_spec sampleFormat {};
    sampleFormat.format = PA_SAMPLE_FLOAT32LE;
    sampleFormat.rate = static_cast<std::uint32_t>(format.sampleRate());
    sampleFormat.channels = static_cast<std::uint8_t>(format.channelCount());
    if (!pa_sample_spec_valid(&sampleFormat))
        return nullptr;
    PulseConnection::Lock lock(*stream->m_connection);
    stream->m_stream = pa_stream_new(stream->m_connection->context(), "Orvek cue", &sampleFormat, nullptr);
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

// Connecting is asynchronous, so this is where start() learns the outcome: the flags are set first
// and the waiters are woken afterwards. A failure ends the ledger only once, because m_failed
// blocks a second pass.
void AudioOutputStreamPulse::handleState()
{
    auto state = pa_stream_get_state(m_stream);
    std::vector<AudioOutputDrainLedger::Answer> failed;
    {
        std::lock_guard lock(m_connection->stateMutex());
        if (state == PA_STREAM_READY)
            m_ready = true;
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !m_closed && !m_failed) {
            m_failed = true;
            failed = m_drains.endAll(AudioOutputDrainResult::failed);
        }
    }
    // Runs after the state mutex is released but still inside the callback, so the loop lock
    // protects the operation records.
    if (!failed.empty())
        cancelDrainOperations();
    m_connection->notifyWaiters();
    deliver(std::move(failed));
}

void AudioOutputStreamPulse::deliver(std::vector<AudioOutputDrainLedger::Answer> answers)
{
    for (auto& answer : answers)
        m_completionQueue->async(std::move(answer));
}

// Call with the loop lock held. An operation that is still running is cancelled before its record
// is freed, since its callback data points to that record; the reference is released in either
// case.
void AudioOutputStreamPulse::cancelDrainOperations()
{
    for (auto& [token, drain] : m_drainOperations) {
        if (pa_operation_get_state(drain->operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel(drain->operation);
        pa_operation_unref(drain->operation);
    }
    m_drainOperations.clear();
}

void AudioOutputStreamPulse::handleDrain(DrainOperation* drain, bool success)
{
    // Copied out first: the record belongs to m_drainOperations, so the erase below frees it and
    // `drain` must not be used afterwards.
    auto token = drain->token;
    if (auto found = m_drainOperations.find(token); found != m_drainOperations.end()) {
        pa_operation_unref(found->second->operation);
        m_drainOperations.erase(found);
    }
    std::optional<AudioOutputDrainLedger::Answer> answer;
    {
        std::lock_guard lock(m_connection->stateMutex());
        answer = m_drains.answer(token, success ? AudioOutputDrainResult::drained : AudioOutputDrainResult::failed);
    }
    // Posted after the state mutex is released. There is no answer if close() has already cleared
    // the ledger.
    if (answer)
        m_completionQueue->async(std::move(*answer));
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
        // Without a target the server buffers 2 s ahead, and a drain ends only once all of it was
        // heard: a 0.3 s cue would report its end more than 2 s late. With ADJUST_LATENCY the
        // target is the whole way to the speaker (the sink's latency included).
        const auto* spec = pa_stream_get_sample_spec(m_stream);
        pa_buffer_attr buffer {};
        // All bits set leaves a field to the server's default; only tlength is chosen here.
        buffer.maxlength = static_cast<std::uint32_t>(-1);
        // The target is turned from microseconds into bytes of this sample format. As an example,
        // 20 ms of stereo float at 48000 Hz is 960 frames of 8 bytes, or 7680 bytes.
        buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(targetLatency.count(), spec));
        buffer.prebuf = static_cast<std::uint32_t>(-1);
        buffer.minreq = static_cast<std::uint32_t>(-1);
        buffer.fragsize = static_cast<std::uint32_t>(-1);
        // Success only means that the request was accepted; handleState() reports later whether
        // the stream became ready.
        if (pa_stream_connect_playback(m_stream, nullptr, &buffer, flags, nullptr, nullptr) < 0)
            return S::badObject;
    }
    // The loop lock has been released by the block above. The wait also ends on failure, so
    // usable() decides the status afterwards.
    if (!m_connection->waitUntil([this] { return m_ready || m_failed; }))
        return S::badObject;
    return usable() ? S::noError : S::badObject;
}

OSStatus AudioOutputStreamPulse::write(std::span<const float> interleaved)
{
    // Refuses a partial frame, which would shift the channels of everything written after it.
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

// Turns an asynchronous stream operation into a blocking call: `start` launches it with a callback
// that stores the result and completes the request. No answer and an unsuccessful answer both give
// badObject.
OSStatus AudioOutputStreamPulse::runStreamOperation(
    const std::function<pa_operation*(pa_stream*, pa_stream_success_cb_t, void*)>& start)
{
    struct Query {
        PulseConnection::Request* request = nullptr;
        bool success = false;
    } query;
    bool answered = m_connection->request([&](PulseConnection::Request& r) {
        // Set before the operation starts, because the callback completes the request through this
        // pointer.
        query.request = &r;
        return start(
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

OSStatus AudioOutputStreamPulse::corkTo(bool corked)
{
    if (!usable())
        return S::badObject;
    return runStreamOperation([corked](pa_stream* stream, pa_stream_success_cb_t done, void* userdata) {
        return pa_stream_cork(stream, corked ? 1 : 0, done, userdata);
    });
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
    std::vector<AudioOutputDrainLedger::Answer> cancelled;
    {
        // PulseAudio never answers a drain the flush overtakes: the operations are cancelled before
        // the flush is sent, and their drains answered here.
        PulseConnection::Lock lock(*m_connection);
        cancelDrainOperations();
        std::lock_guard state(m_connection->stateMutex());
        cancelled = m_drains.endAll(AudioOutputDrainResult::cancelled);
    }
    // Posted once both locks are released and before the flush is sent, so the drains are answered
    // as cancelled even if the flush itself fails.
    deliver(std::move(cancelled));
    return runStreamOperation(pa_stream_flush);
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
    // libpulse gives the time in microseconds: 500000 at 48000 Hz is 24000 frames. The cast drops
    // any fraction of a frame.
    return { S::noError,
        static_cast<std::uint64_t>(static_cast<double>(time) * m_format.sampleRate() / 1e6) };
}

OSStatus AudioOutputStreamPulse::drain(AudioOutputDrainCompletion completion)
{
    if (!usable())
        return S::badObject;
    // Held until the record is in the map. The loop thread needs this lock to run callbacks, so no
    // answer can arrive before the token is set and the record can be found.
    PulseConnection::Lock lock(*m_connection);
    // The callback data is this drain's own record, so its answer reaches its own completion. The
    // record lives in m_drainOperations until the answer or until the operation is cancelled
    // (flush, failure, close), after which libpulse never calls back with it.
    auto drain = std::make_unique<DrainOperation>();
    drain->owner = this;
    drain->operation = pa_stream_drain(
        m_stream,
        [](pa_stream*, int success, void* userdata) {
            auto* operation = static_cast<DrainOperation*>(userdata);
            operation->owner->handleDrain(operation, success != 0);
        },
        drain.get());
    // The ledger has no entry yet, so a refused drain reports only through the status and its
    // completion is never called.
    if (!drain->operation)
        return S::badObject;
    {
        std::lock_guard state(m_connection->stateMutex());
        drain->token = m_drains.open(std::move(completion));
    }
    auto token = drain->token;
    m_drainOperations.emplace(token, std::move(drain));
    return S::noError;
}

void AudioOutputStreamPulse::close()
{
    {
        std::lock_guard lock(m_connection->stateMutex());
        if (m_closed)
            return;
        // Set before the stream is torn down, so usable() refuses further calls. With the ledger
        // cleared, a drain callback that still gets in before the loop lock is taken finds nothing
        // to answer.
        m_closed = true;
        m_drains.clear();
    }
    if (!m_stream)
        return;
    // Taken only after the state mutex is released, which keeps the lock order the callbacks use.
    PulseConnection::Lock lock(*m_connection);
    cancelDrainOperations();
    // Cleared before disconnecting, so the state change that follows does not reach handleState().
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    // A stream that was never connected has nothing to disconnect and only needs its reference
    // released.
    if (pa_stream_get_state(m_stream) != PA_STREAM_UNCONNECTED)
        pa_stream_disconnect(m_stream);
    // The drain operations were cancelled above, so their callbacks, which hold raw pointers into
    // this object, never run.
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

} // namespace orvek::platform
