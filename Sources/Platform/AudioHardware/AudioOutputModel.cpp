/*
 * Simulates playback streams against a clock instead of a sound device. Stream calls change a
 * StreamData under the one mutex in State, and those that depend on the position first call
 * advance(), which turns elapsed time into frames taken. scheduleDrain() then asks the clock for a
 * wake when the next drain falls due; drainWakeFired() collects answers under the lock, calls them
 * after releasing it and schedules again. The ledger knows which completions are still owed, while
 * serverDrains knows when the simulated server would answer them.
 */
#include "Platform/AudioHardware/AudioOutputModel.h"

#include "Platform/AudioHardware/AudioOutputDrainLedger.h"
#include "Platform/Time/Clock.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace orvek::platform {

namespace {

using namespace std::chrono_literals;

// Frames counted as floating point lose a little to rounding; a drain is due this close to its end.
constexpr double frameTolerance = 1e-6;

// Held by both the model and the Stream handle, while a wake refers to it only weakly.
// record.device and record.format are set before the data is shared and are read without the lock;
// the other fields need the mutex in State.
struct StreamData {
    AudioOutputModel::StreamRecord record;
    bool corked = true;
    // Set by deviceRemoved() and never reset, so the stream answers badObject from then on.
    bool failed = false;
    // Frames the server has taken so far (it runs ahead of what is heard by the latency).
    double takenFrames = 0;
    // The clock time up to which takenFrames is worked out. drainDeadline() counts from it too, so
    // it has to be current when a wake is armed.
    std::chrono::nanoseconds lastUpdate {};
    // The stream's side: the drains asked for and not answered yet, answered by their own token.
    AudioOutputDrainLedger drains;
    // The server's side: one operation per drain, due once `target` frames were taken. An overtaken
    // operation (a flush passed it while the server keeps overtaken drains) is never answered.
    struct ServerDrain {
        AudioOutputDrainLedger::Token token = 0;
        // Fixed when the drain is made: 4800 frames written at 48000 Hz with 10 ms of latency give
        // 4800 + 480 = 5280. Later writes do not move it.
        double target = 0;
        bool overtaken = false;
    };
    std::vector<ServerDrain> serverDrains;
    // Answers waiting for the clock to deliver them, outside every call of the stream.
    std::vector<AudioOutputDrainLedger::Answer> undelivered;
    // Kept so that disarm() can cancel a wake that is no longer wanted.
    std::shared_ptr<ClockWake> drainWake;
    // Raised whenever the wake is re-armed or dropped, so a stale wake does nothing.
    std::uint64_t drainGeneration = 0;
};

} // namespace

// Shared by the model and its streams, so a stream still works after the model object is gone. It
// has to be owned by a shared_ptr, because scheduleDrain() relies on weak_from_this().
struct AudioOutputModel::State : std::enable_shared_from_this<AudioOutputModel::State> {
    explicit State(std::shared_ptr<const Clock> clock)
        : clock(std::move(clock))
    {
    }

    std::shared_ptr<const Clock> clock;
    // Not recursive: completions, the activity handler and clock->wake(), which can run a due wake
    // at once, are therefore called with it released.
    mutable std::mutex mutex;
    Faults faults;
    bool flushOvertakesDrains = false;
    std::function<void(AudioObjectID)> activityHandler;
    std::chrono::nanoseconds latency = 10ms;
    std::chrono::nanoseconds timingLag = 0ns;
    std::vector<std::shared_ptr<StreamData>> streams;

    // The rest runs with `mutex` held.
    [[nodiscard]] double latencyFrames(const StreamData& data) const
    {
        return std::chrono::duration<double>(latency).count() * data.record.format.sampleRate();
    }
    // The stall fault counts here but not in isDeviceRunning(), so a stalled device still reports
    // as running while its position stands still.
    [[nodiscard]] bool isRunning(const StreamData& data) const
    {
        return data.record.started && !data.record.closed && !data.failed && !data.corked && !faults.stall;
    }
    // How far the server takes frames: up to the written ones and the latency behind them.
    [[nodiscard]] double drainTarget(const StreamData& data) const
    {
        return static_cast<double>(data.record.framesWritten) + latencyFrames(data);
    }
    // Credits the time since lastUpdate at the stream's rate, stopping at drainTarget(); 100 ms at
    // 48000 Hz adds 4800 frames. The present state is applied to the whole span, so a change to
    // corked, the faults or framesWritten has to come after this call.
    void advance(StreamData& data)
    {
        auto now = clock->now(ClockKind::continuous);
        if (isRunning(data)) {
            auto taken = std::chrono::duration<double>(now - data.lastUpdate).count() * data.record.format.sampleRate();
            data.takenFrames = std::min(drainTarget(data), data.takenFrames + taken);
        }
        // Moved even when the stream is not running, so that corked or stalled time is not
        // credited later.
        data.lastUpdate = now;
    }
    [[nodiscard]] std::uint64_t played(const StreamData& data) const
    {
        // With 1480 frames taken at 48000 Hz and 10 ms of latency, 1000 have been heard; a lag of
        // 5 ms takes off another 240 and leaves 760.
        auto lagFrames = std::chrono::duration<double>(timingLag).count() * data.record.format.sampleRate();
        auto heard = std::floor(data.takenFrames - latencyFrames(data) - lagFrames + frameTolerance);
        // The value is negative until the latency has passed, so it is clamped before the cast:
        // converting a negative double to an unsigned integer is undefined.
        return static_cast<std::uint64_t>(
            std::clamp(heard, 0.0, static_cast<double>(data.record.framesWritten)));
    }
    void disarm(StreamData& data)
    {
        if (data.drainWake)
            data.drainWake->cancel();
        data.drainWake.reset();
        // Cancelling alone is not enough, since the wake may already be firing and waiting for the
        // mutex. It then finds a different generation and returns.
        ++data.drainGeneration;
    }
    // Forgets every drain unanswered (close).
    void dropDrains(StreamData& data)
    {
        data.drains.clear();
        data.serverDrains.clear();
        disarm(data);
    }
    // Ends every drain with `result`; the answers wait for the clock.
    void endDrains(StreamData& data, AudioOutputDrainResult result, bool overtaken)
    {
        for (auto& answer : data.drains.endAll(result))
            data.undelivered.push_back(std::move(answer));
        // Overtaken operations stay listed, but drainDeadline() and drainWakeFired() pass over
        // them, as operations that stay unanswered. In the other case the server's side is emptied
        // along with the ledger.
        if (overtaken) {
            for (auto& drain : data.serverDrains)
                drain.overtaken = true;
        } else {
            data.serverDrains.clear();
        }
        disarm(data);
    }

    // The time at which the next drain falls due or an answer waits, when there is one.
    [[nodiscard]] std::optional<std::chrono::nanoseconds> drainDeadline(const StreamData& data) const
    {
        // At least 1 ns ahead: a wake that is already due runs inside clock->wake(), and a
        // completion must never run inside a call of the stream.
        if (!data.undelivered.empty())
            return data.lastUpdate + 1ns;
        // Waiting answers were dealt with above, so they go out even while corked or under
        // neverDrain. Only operations that still have to fall due need a running stream.
        if (faults.neverDrain || !isRunning(data))
            return std::nullopt;
        std::optional<double> next;
        for (const auto& drain : data.serverDrains) {
            if (!drain.overtaken)
                next = std::min(next.value_or(drain.target), drain.target);
        }
        if (!next)
            return std::nullopt;
        auto remaining = std::max(0.0, *next - data.takenFrames) / data.record.format.sampleRate();
        // Rounded up so that the wake does not come before the target is reached. Going from 0 to
        // 5280 frames at 48000 Hz takes 0.11 s, a wait of about 110 ms; a target already reached
        // still waits 1 ns.
        auto wait = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(remaining * 1e9)));
        return data.lastUpdate + std::chrono::nanoseconds(wait);
    }

    // Arms the clock for the next drain (outside the lock: a due wake runs at once).
    void scheduleDrain(const std::shared_ptr<StreamData>& data)
    {
        std::optional<std::chrono::nanoseconds> deadline;
        std::uint64_t generation = 0;
        {
            // Dropping the old wake and reading the new generation happen under one lock, so the
            // number belongs to exactly this arming.
            std::lock_guard lock(mutex);
            disarm(*data);
            deadline = drainDeadline(*data);
            generation = data->drainGeneration;
        }
        if (!deadline)
            return;
        // The weak pointers keep a pending wake from holding the model or the stream alive; if
        // either is gone, the wake does nothing.
        auto wake = clock->wake(ClockKind::continuous, *deadline,
            [weakState = weak_from_this(), weakData = std::weak_ptr(data), generation] {
                auto state = weakState.lock();
                auto stream = weakData.lock();
                if (state && stream)
                    state->drainWakeFired(stream, generation);
            });
        std::lock_guard lock(mutex);
        // Between the two locks the wake may have run, or another call may have re-armed the
        // stream. The generation has then moved on, and storing this handle would replace the
        // newer one.
        if (data->drainGeneration == generation)
            data->drainWake = std::move(wake);
    }

    // Outside the lock.
    void reportActivity(AudioObjectID device)
    {
        std::function<void(AudioObjectID)> handler;
        {
            // The handler is copied and called after the unlock, so it may call back into the
            // model, for example isDeviceRunning(), which takes the same mutex.
            std::lock_guard lock(mutex);
            handler = activityHandler;
        }
        if (handler)
            handler(device);
    }

    void drainWakeFired(const std::shared_ptr<StreamData>& data, std::uint64_t generation)
    {
        std::vector<AudioOutputDrainLedger::Answer> answers;
        {
            std::lock_guard lock(mutex);
            if (data->drainGeneration != generation)
                return;
            data->drainWake.reset();
            // Taken before the running check, so answers cancelled by a flush also reach a stream
            // that is corked or stalled.
            answers.swap(data->undelivered);
            advance(*data);
            if (!faults.neverDrain && isRunning(*data)) {
                // Each due operation answers its own drain.
                std::erase_if(data->serverDrains, [&](const StreamData::ServerDrain& drain) {
                    // The tolerance lets 5279.9999999 frames count as having reached 5280; without
                    // it, rounding could leave a due drain waiting for another wake.
                    if (drain.overtaken || data->takenFrames + frameTolerance < drain.target)
                        return false;
                    if (auto answer = data->drains.answer(drain.token, AudioOutputDrainResult::drained))
                        answers.push_back(std::move(*answer));
                    return true;
                });
            }
        }
        for (const auto& answer : answers)
            answer();
        // Arms the wake for drains not yet due. It runs after the completions, so a drain that one
        // of them opened is taken into account as well.
        scheduleDrain(data);
    }
};

// Holds no playback state of its own: its calls work on the shared StreamData. Those that
// reschedule leave the locked block first, because scheduleDrain() takes the mutex itself.
class AudioOutputModel::Stream final : public AudioOutputStream {
public:
    Stream(std::shared_ptr<State> state, std::shared_ptr<StreamData> data)
        : m_state(std::move(state))
        , m_data(std::move(data))
    {
    }
    ~Stream() override { close(); }

    const AudioFormat& format() const override { return m_data->record.format; }

    OSStatus start() override
    {
        std::lock_guard lock(m_state->mutex);
        if (auto status = unusable())
            return *status;
        if (m_state->faults.refuseStart)
            return *m_state->faults.refuseStart;
        m_data->record.started = true;
        m_data->corked = true;
        // Counting begins here, so time between opening and starting is not part of playback.
        m_data->lastUpdate = m_state->clock->now(ClockKind::continuous);
        return AudioHardwareStatus::noError;
    }

    OSStatus write(std::span<const float> interleaved) override
    {
        {
            std::lock_guard lock(m_state->mutex);
            if (auto status = startedOrStatus())
                return *status;
            auto channels = m_data->record.format.channelCount();
            // Only whole frames are accepted: 5 samples on a stereo stream are refused and nothing
            // is recorded. open() refuses zero channels, so the divisor is never zero.
            if (interleaved.size() % channels != 0)
                return AudioHardwareStatus::badPropertySize;
            // Comes before framesWritten grows, so idle time is capped at the old target. If the
            // server ran dry 90 ms ago at 48000 Hz, crediting that time afterwards would take up
            // to 4320 of the new frames at once.
            m_state->advance(*m_data);
            m_data->record.framesWritten += interleaved.size() / channels;
            for (float sample : interleaved)
                m_data->record.peakAmplitude = std::max(m_data->record.peakAmplitude, std::fabs(sample));
        }
        return AudioHardwareStatus::noError;
    }

    OSStatus uncork() override
    {
        {
            std::lock_guard lock(m_state->mutex);
            if (auto status = startedOrStatus())
                return *status;
            // Brings lastUpdate to now while still corked, so the pause is not credited as playing
            // time.
            m_state->advance(*m_data);
            m_data->corked = false;
        }
        m_state->scheduleDrain(m_data);
        m_state->reportActivity(m_data->record.device);
        return AudioHardwareStatus::noError;
    }

    OSStatus cork() override
    {
        {
            std::lock_guard lock(m_state->mutex);
            if (auto status = startedOrStatus())
                return *status;
            m_state->advance(*m_data);
            m_data->corked = true;
        }
        // The drains stay pending and are armed again by uncork(); answers already due still go.
        m_state->scheduleDrain(m_data);
        m_state->reportActivity(m_data->record.device);
        return AudioHardwareStatus::noError;
    }

    OSStatus flush() override
    {
        {
            std::lock_guard lock(m_state->mutex);
            if (auto status = startedOrStatus())
                return *status;
            m_state->advance(*m_data);
            // Frames the server already took are still heard; the rest are dropped.
            auto taken = static_cast<std::uint64_t>(std::floor(m_data->takenFrames + frameTolerance));
            // With 1000 of 4800 frames taken, framesWritten falls to 1000, and new writes count on
            // from there. If the server had already taken everything, the count stays as it is.
            m_data->record.framesWritten = std::min(m_data->record.framesWritten, taken);
            // With no latency, a fractional position such as 1000.5 would lie past the new target
            // of 1000, so it is cut back.
            m_data->takenFrames = std::min(m_data->takenFrames, m_state->drainTarget(*m_data));
            m_state->endDrains(*m_data, AudioOutputDrainResult::cancelled, m_state->flushOvertakesDrains);
        }
        m_state->scheduleDrain(m_data);
        return AudioHardwareStatus::noError;
    }

    AudioHardwareResult<std::uint64_t> playedFrames() override
    {
        std::lock_guard lock(m_state->mutex);
        if (auto status = startedOrStatus())
            return { *status, 0 };
        m_state->advance(*m_data);
        return { AudioHardwareStatus::noError, m_state->played(*m_data) };
    }

    OSStatus drain(AudioOutputDrainCompletion completion) override
    {
        {
            std::lock_guard lock(m_state->mutex);
            if (auto status = startedOrStatus())
                return *status;
            m_state->advance(*m_data);
            auto token = m_data->drains.open(std::move(completion));
            // The ledger and the server operation share one token, which is how a due operation
            // finds its own completion. With nothing written, the target is still the latency, 480
            // frames for 10 ms at 48000 Hz.
            m_data->serverDrains.push_back({ token, m_state->drainTarget(*m_data) });
        }
        m_state->scheduleDrain(m_data);
        return AudioHardwareStatus::noError;
    }

    void close() override
    {
        {
            std::lock_guard lock(m_state->mutex);
            // A repeated close returns before the activity report, so the destructor reports
            // nothing after an explicit close().
            if (m_data->record.closed)
                return;
            m_state->advance(*m_data);
            m_data->record.closed = true;
            m_state->dropDrains(*m_data);
            // Answers from an earlier flush that the clock has not delivered yet are dropped too.
            m_data->undelivered.clear();
        }
        m_state->reportActivity(m_data->record.device);
    }

private:
    // With the lock held: the status of a stream that cannot be used, if it cannot.
    [[nodiscard]] std::optional<OSStatus> unusable() const
    {
        if (m_data->record.closed || m_data->failed)
            return AudioHardwareStatus::badObject;
        return std::nullopt;
    }
    [[nodiscard]] std::optional<OSStatus> startedOrStatus() const
    {
        // Checked before the started flag, so a closed or failed stream answers badObject even if
        // it was never started.
        if (auto status = unusable())
            return status;
        if (!m_data->record.started)
            return AudioHardwareStatus::illegalOperation;
        return std::nullopt;
    }

    std::shared_ptr<State> m_state;
    std::shared_ptr<StreamData> m_data;
};

AudioOutputModel::AudioOutputModel(std::shared_ptr<const Clock> clock)
    : m_state(std::make_shared<State>(std::move(clock)))
{
}

void AudioOutputModel::setFaults(const Faults& faults)
{
    std::vector<std::shared_ptr<StreamData>> streams;
    {
        std::lock_guard lock(m_state->mutex);
        // Bring every stream up to now under the old faults before they change.
        for (auto& data : m_state->streams)
            m_state->advance(*data);
        m_state->faults = faults;
        // Copied because scheduleDrain() takes the mutex itself. Each stream is scheduled anew
        // since a fault decides whether it has a deadline: setting stall removes it, and clearing
        // stall brings it back.
        streams = m_state->streams;
    }
    for (auto& data : streams)
        m_state->scheduleDrain(data);
}

void AudioOutputModel::setFlushOvertakesDrains(bool overtakes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->flushOvertakesDrains = overtakes;
}

void AudioOutputModel::setActivityHandler(std::function<void(AudioObjectID device)> handler)
{
    std::lock_guard lock(m_state->mutex);
    m_state->activityHandler = std::move(handler);
}

bool AudioOutputModel::isDeviceRunning(AudioObjectID device) const
{
    std::lock_guard lock(m_state->mutex);
    return std::ranges::any_of(m_state->streams, [&](const std::shared_ptr<StreamData>& data) {
        return data->record.device == device && data->record.started && !data->record.closed && !data->failed
            && !data->corked;
    });
}

void AudioOutputModel::setLatency(std::chrono::nanoseconds latency)
{
    std::lock_guard lock(m_state->mutex);
    m_state->latency = latency;
}

void AudioOutputModel::setTimingLag(std::chrono::nanoseconds lag)
{
    std::lock_guard lock(m_state->mutex);
    m_state->timingLag = lag;
}

std::vector<AudioOutputModel::StreamRecord> AudioOutputModel::streams() const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<StreamRecord> records;
    for (const auto& data : m_state->streams)
        records.push_back(data->record);
    return records;
}

AudioHardwareResult<std::shared_ptr<AudioOutputStream>> AudioOutputModel::open(
    AudioObjectID device, const AudioFormat& format)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->faults.refuseOpen)
        return { *m_state->faults.refuseOpen, nullptr };
    // The negated comparison also refuses a sample rate that is not a number. Later code divides
    // by the rate and the channel count and relies on this check.
    if (format.commonFormat() != AudioCommonFormat::pcmFormatFloat32 || !format.isInterleaved()
        || !(format.sampleRate() > 0) || format.channelCount() == 0)
        return { AudioHardwareStatus::unsupportedOperation, nullptr };
    auto data = std::make_shared<StreamData>();
    data->record.device = device;
    data->record.format = format;
    // Nothing removes entries from this list, so streams() also returns the records of closed
    // streams.
    m_state->streams.push_back(data);
    return { AudioHardwareStatus::noError, std::make_shared<Stream>(m_state, data) };
}

// Fails the open streams of the device and runs their completions on the calling thread, after the
// lock is released. Streams already closed or failed are passed over, so a repeated call does not
// fail them again.
void AudioOutputModel::deviceRemoved(AudioObjectID device)
{
    std::vector<AudioOutputDrainLedger::Answer> failed;
    {
        std::lock_guard lock(m_state->mutex);
        for (auto& data : m_state->streams) {
            if (data->record.device != device || data->record.closed || data->failed)
                continue;
            m_state->advance(*data);
            data->failed = true;
            // Has to come before dropDrains(), which empties the ledger without answering.
            for (auto& answer : data->drains.endAll(AudioOutputDrainResult::failed))
                failed.push_back(std::move(answer));
            m_state->dropDrains(*data);
        }
    }
    for (const auto& answer : failed)
        answer();
}

} // namespace orvek::platform
