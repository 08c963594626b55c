/*
 * Streams a sound file to an output stream in blocks. play() goes through startLocked(), which
 * fixes the playback's length, volume and base count, queues the first stretch and uncorks;
 * feedDue() then repeats feedLocked() and scheduleFeedLocked() until the drain is requested. Two
 * frame counts are in use: playback frames run on across loops, and fileFrameLocked() maps them to
 * frames of the file. m_playback numbers the playbacks so that a late wake can be told from a
 * current one. Methods ending in Locked need m_mutex held by the caller.
 */
#include "Platform/AudioEngine/FileStreamAudioPlayer.h"

#include "Platform/AudioFiles/AudioFile.h"
#include "Platform/AudioHardware/AudioHardware.h"
#include "Platform/AudioHardware/AudioOutputStream.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvek::platform {

namespace {

// Frames read and written at a time, and the metering granularity (about 21 ms at 48 kHz).
constexpr std::int64_t fileStreamBlockFrames = 1024;

// At least one frame, so a tiny span or rate still moves the feeding target forward. 1000 ms at
// 48000 Hz gives 48000.
std::int64_t fileStreamFrames(std::chrono::milliseconds span, double sampleRate)
{
    return std::max<std::int64_t>(1, std::llround(std::chrono::duration<double>(span).count() * sampleRate));
}

} // namespace

std::shared_ptr<FileStreamAudioPlayer> FileStreamAudioPlayer::create(const std::filesystem::path& path,
    std::shared_ptr<AudioHardware> hardware, std::shared_ptr<const Clock> clock)
{
    auto file = AudioFile::openForReading(path);
    return std::shared_ptr<FileStreamAudioPlayer>(
        new FileStreamAudioPlayer(std::move(file), std::move(hardware), std::move(clock)));
}

AudioFilePlayerFactory FileStreamAudioPlayer::factory(
    std::shared_ptr<AudioHardware> hardware, std::shared_ptr<const Clock> clock)
{
    return [hardware, clock](const std::filesystem::path& path) -> std::shared_ptr<AudioPlayer> {
        return create(path, hardware, clock);
    };
}

// The rate, channel count and length are read through m_file, and the vectors are sized from
// m_channels, so those members must stay declared ahead of the ones that depend on them.
FileStreamAudioPlayer::FileStreamAudioPlayer(
    std::unique_ptr<AudioFile> file, std::shared_ptr<AudioHardware> hardware, std::shared_ptr<const Clock> clock)
    : OutputStreamPlayerBase(std::move(hardware))
    , m_file(std::move(file))
    , m_clock(std::move(clock))
    , m_sampleRate(m_file->processingFormat().sampleRate())
    , m_channels(m_file->processingFormat().channelCount())
    , m_frames(m_file->length())
    , m_chunk(static_cast<std::size_t>(fileStreamBlockFrames) * m_channels)
    , m_heardPeaks(m_channels, 0.0f)
    , m_peaks(m_channels, audioPlayerMinimumPeakPower)
{
}

FileStreamAudioPlayer::~FileStreamAudioPlayer()
{
    std::lock_guard lock(m_mutex);
    releaseStreamLocked();
}

bool FileStreamAudioPlayer::prepareToPlay()
{
    std::lock_guard lock(m_mutex);
    return prepareStreamLocked(m_sampleRate, m_channels);
}

std::int64_t FileStreamAudioPlayer::fileFrameLocked(std::int64_t playbackFrame) const
{
    // With 1000 frames and a start at 400, playback frame 700 maps to (400 + 700) % 1000 = 100, in
    // the second pass. An empty file is answered first, as the modulo would divide by zero.
    return m_frames == 0 ? 0 : (m_playbackStart + playbackFrame) % m_frames;
}

FileStreamAudioPlayer::Feed FileStreamAudioPlayer::feedLocked()
{
    auto target = std::min(m_playbackFrames, heardLocked() + fileStreamFrames(bufferAhead, m_sampleRate));
    while (m_written < target) {
        auto from = fileFrameLocked(m_written);
        // A read stops at the end of the file, so a loop continues with a separate read from frame
        // 0. At file frame 900 of 1000, at most 100 frames are taken.
        auto count = std::min({ target - m_written, m_frames - from, fileStreamBlockFrames });
        std::int64_t got = 0;
        try {
            // Consecutive reads skip the seek; it is needed after a wrap to the start or a change
            // of position.
            if (from != m_fileCursor) {
                m_file->seek(from);
                m_fileCursor = from;
            }
            got = m_file->readInterleaved(std::span(m_chunk).first(static_cast<std::size_t>(count * m_channels)));
        } catch (const AudioFileError&) {
            return Feed::readFailed;
        }
        m_fileCursor += got;
        // This also drops the remaining loops, since the total is cut to what has been written
        // plus this read.
        if (got < count) {
            // The data ends before the header said: the playback ends where the data does.
            m_playbackFrames = m_written + got;
            target = m_playbackFrames;
        }
        if (got == 0)
            break;
        auto samples = std::span(m_chunk).first(static_cast<std::size_t>(got * m_channels));
        Block block { m_written, m_written + got, std::vector<float>(m_channels, 0.0f) };
        for (std::size_t index = 0; index < samples.size(); ++index) {
            // Uses the volume captured at the start, so setVolume() during a playback is first
            // heard when another one starts. Peaks are taken after scaling.
            samples[index] *= m_playbackVolume;
            auto& peak = block.peaks[index % m_channels];
            peak = std::max(peak, std::fabs(samples[index]));
        }
        if (m_stream->write(samples) != AudioHardwareStatus::noError)
            return Feed::streamFailed;
        m_written += got;
        if (m_metering)
            m_blocks.push_back(std::move(block));
    }
    // Folding on each feed keeps the queue of blocks short even when nobody calls updateMeters().
    foldHeardBlocksLocked();
    if (m_written >= m_playbackFrames && !m_draining) {
        // Captures a weak pointer, so a pending drain does not keep the player alive, and the
        // playback number it belongs to.
        auto completion = [weak = weak_from_this(), playback = m_playback](AudioOutputDrainResult result) {
            if (auto self = weak.lock())
                self->drainCompleted(playback, result);
        };
        if (m_stream->drain(completion) != AudioHardwareStatus::noError)
            return Feed::streamFailed;
        m_draining = true;
    }
    return Feed::fed;
}

void FileStreamAudioPlayer::scheduleFeedLocked()
{
    // Replaces any earlier wake, so one feed at most stays scheduled. Once the drain is requested
    // there is nothing left to write and no wake is set.
    if (m_feed)
        m_feed->cancel();
    m_feed.reset();
    if (m_state != State::playing || m_draining)
        return;
    auto deadline = m_clock->now(ClockKind::uptime) + feedInterval;
    m_feed = m_clock->wake(ClockKind::uptime, deadline, [weak = weak_from_this(), playback = m_playback] {
        if (auto self = weak.lock())
            self->feedDue(playback);
    });
}

bool FileStreamAudioPlayer::startLocked()
{
    if (!prepareStreamLocked(m_sampleRate, m_channels))
        return false;
    // A position at the end, as after a seek to the full duration, starts over from the first
    // frame.
    if (m_position >= m_frames)
        m_position = 0;
    // A stream prepared earlier may already have played frames, so its count is noted here and
    // subtracted in heardLocked().
    auto base = m_stream->playedFrames();
    if (!base.succeeded()) {
        releaseStreamLocked();
        return false;
    }
    ++m_playback;
    m_playbackStart = m_position;
    m_streamBase = base.value;
    auto passes = std::max<std::int64_t>(m_loops, 0) + 1;
    // The first pass covers what is left of the file and later ones all of it: 1000 frames from
    // position 400 with 2 loops give 600 + 2 * 1000 = 2600.
    m_playbackFrames = m_frames - m_position + (passes - 1) * m_frames;
    m_written = 0;
    m_draining = false;
    m_playbackVolume = m_volume;
    m_blocks.clear();
    std::fill(m_heardPeaks.begin(), m_heardPeaks.end(), 0.0f);
    m_meteredUpTo = 0;
    // Set before feeding, because scheduleFeedLocked() sets no wake in another state and
    // heardLocked() reads the stream's count only while playing.
    m_state = State::playing;
    // Sound is queued before the uncork, so the output has data from its first moment. If either
    // step fails, the player returns to idle without a stream.
    if (feedLocked() != Feed::fed || m_stream->uncork() != AudioHardwareStatus::noError) {
        m_state = State::idle;
        releaseStreamLocked();
        return false;
    }
    scheduleFeedLocked();
    return true;
}

bool FileStreamAudioPlayer::play()
{
    std::lock_guard lock(m_mutex);
    // A playback that is finishing is settled first; if that leaves the player idle, this call
    // starts a new one instead of returning true for the old.
    if (m_state == State::finishing)
        completeFinishLocked();
    if (m_state != State::idle)
        return true;
    return startLocked();
}

void FileStreamAudioPlayer::feedDue(std::uint64_t playback)
{
    Feed result = Feed::fed;
    std::shared_ptr<AudioPlayerDelegate> delegate;
    {
        std::lock_guard lock(m_mutex);
        // A wake can already be waiting for the lock when pause() or a seek cancels it. The number
        // and state checks turn it away.
        if (playback != m_playback || m_state != State::playing)
            return;
        result = feedLocked();
        if (result == Feed::fed) {
            scheduleFeedLocked();
            return;
        }
        // Read before the state becomes idle, since heardLocked() returns 0 from then on. A failed
        // read halts the stream as pause() does, while a failed stream is released.
        m_position = fileFrameLocked(heardLocked());
        m_state = State::idle;
        if (result == Feed::readFailed)
            haltLocked();
        else
            releaseStreamLocked();
        delegate = m_delegate.lock();
    }
    // The lock is released by now, so the delegate can call back into the player without
    // deadlocking.
    if (!delegate)
        return;
    if (result == Feed::readFailed)
        delegate->audioPlayerDecodeErrorDidOccur(*this, std::string("The sound file could not be read."));
    else
        delegate->audioPlayerDidFinishPlaying(*this, false);
}

void FileStreamAudioPlayer::foldHeardBlocksLocked()
{
    auto heard = heardLocked();
    // Blocks are queued in playback order, so the loop can stop at the first one not fully heard.
    // With 1500 frames heard, [0, 1024) is folded and [1024, 2048) stays.
    while (!m_blocks.empty() && m_blocks.front().end <= heard) {
        for (std::uint32_t channel = 0; channel < m_channels; ++channel)
            m_heardPeaks[channel] = std::max(m_heardPeaks[channel], m_blocks.front().peaks[channel]);
        m_blocks.pop_front();
    }
}

std::int64_t FileStreamAudioPlayer::heardLocked() const
{
    if (m_state == State::idle)
        return 0;
    // Everything written counts as heard while finishing, or when the stream's count cannot be
    // read.
    auto heard = m_written;
    if (m_state == State::playing && m_stream) {
        // The inner minimum keeps the unsigned subtraction from wrapping: a count of 4800 against
        // a base of 5000 gives 0. The outer one limits the result to the frames written.
        if (auto played = m_stream->playedFrames(); played.succeeded())
            heard = std::min<std::int64_t>(
                static_cast<std::int64_t>(played.value - std::min(played.value, m_streamBase)), m_written);
    }
    return heard;
}

void FileStreamAudioPlayer::haltLocked()
{
    if (m_feed)
        m_feed->cancel();
    m_feed.reset();
    OutputStreamPlayerBase::haltLocked();
}

void FileStreamAudioPlayer::playedOutLocked()
{
    // A narration that played out rewinds: its users seek before every play and read no position
    // past its end.
    m_position = 0;
}

void FileStreamAudioPlayer::pause()
{
    std::lock_guard lock(m_mutex);
    if (m_state == State::idle)
        return;
    // The position must be taken before halting and before the state turns idle, while the
    // stream's count still describes this playback.
    m_position = fileFrameLocked(heardLocked());
    haltLocked();
    m_state = State::idle;
}

void FileStreamAudioPlayer::stop()
{
    std::lock_guard lock(m_mutex);
    if (m_state != State::idle)
        m_position = fileFrameLocked(heardLocked());
    // Runs when idle too, because prepareToPlay() may have readied a stream that no playback used.
    releaseStreamLocked();
    m_state = State::idle;
}

bool FileStreamAudioPlayer::isPlaying() const
{
    std::lock_guard lock(m_mutex);
    return m_state == State::playing;
}

double FileStreamAudioPlayer::duration() const
{
    // Needs no lock, as both members are const.
    return m_sampleRate > 0 ? static_cast<double>(m_frames) / m_sampleRate : 0;
}

std::uint32_t FileStreamAudioPlayer::numberOfChannels() const
{
    return m_channels;
}

double FileStreamAudioPlayer::currentTime() const
{
    std::lock_guard lock(m_mutex);
    std::int64_t frame = m_position;
    if (m_state != State::idle) {
        auto heard = heardLocked();
        // The end of the last pass, not the start of another.
        frame = heard == m_playbackFrames ? m_frames : fileFrameLocked(heard);
    }
    return m_sampleRate > 0 ? static_cast<double>(frame) / m_sampleRate : 0;
}

void FileStreamAudioPlayer::setCurrentTime(double seconds)
{
    std::lock_guard lock(m_mutex);
    // At 48000 Hz, 1.5 seconds become frame 72000. Non-finite values go to 0, and the clamp holds
    // the rest within the file.
    auto target = std::isfinite(seconds) ? std::llround(seconds * m_sampleRate) : 0;
    m_position = std::clamp<std::int64_t>(target, 0, m_frames);
    if (m_state == State::idle)
        return;
    // A seek while playing starts the playback again from the new position.
    haltLocked();
    // startLocked() can return early without touching the state, so idle is set first; a failed
    // restart then leaves the player idle.
    m_state = State::idle;
    (void)startLocked();
}

void FileStreamAudioPlayer::updateMeters()
{
    std::lock_guard lock(m_mutex);
    foldHeardBlocksLocked();
    // Takes the peaks and starts the next interval at zero, even when metering is off.
    auto peaks = std::exchange(m_heardPeaks, std::vector<float>(m_channels, 0.0f));
    auto heard = heardLocked();
    // A partly heard block stays queued, so its peak also enters a later reading: at 1500 frames
    // heard, [1024, 2048) counts now and again once folded.
    if (!m_metering || m_state == State::idle)
        std::fill(peaks.begin(), peaks.end(), 0.0f);
    else if (!m_blocks.empty() && m_blocks.front().start < heard && m_blocks.front().end > m_meteredUpTo) {
        // The block now playing counts once it is partly heard.
        for (std::uint32_t channel = 0; channel < m_channels; ++channel)
            peaks[channel] = std::max(peaks[channel], m_blocks.front().peaks[channel]);
    }
    m_meteredUpTo = std::max(m_meteredUpTo, heard);
    for (std::uint32_t channel = 0; channel < m_channels; ++channel)
        m_peaks[channel] = peakDecibels(peaks[channel]);
}

float FileStreamAudioPlayer::peakPower(std::uint32_t channel) const
{
    std::lock_guard lock(m_mutex);
    return channel < m_peaks.size() ? m_peaks[channel] : audioPlayerMinimumPeakPower;
}

} // namespace orvek::platform
