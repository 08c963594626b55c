/*
 * Moves a session's playhead in real time and steers the audio player to follow it. load() sets
 * the duration, offset and player the other methods rely on; before it the duration is 0 and
 * start() does nothing. start() records a starting point, a timer calls tick(), and tick()
 * recomputes the time and lets syncAudio() adjust the player. A jump during play goes through
 * start() again, which renews the starting point.
 */
#include "OrvekNative/Review/SessionPlayback.h"

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/AudioEngine/AudioObjectException.h"

#include <algorithm>
#include <cmath>

namespace orvek {

namespace {

// A player call that may raise (AudioPlayer.h): the clock goes on without the sound.
template <typename Call> void playbackAudioCall(Call call)
{
    try {
        call();
    } catch (const std::exception&) {
    }
}

} // namespace

SessionPlayback::SessionPlayback(FilePlayerFactory openAudio, std::shared_ptr<const platform::Clock> clock)
    : m_openAudio(std::move(openAudio))
    , m_clock(std::move(clock))
{
}

SessionPlayback::~SessionPlayback()
{
    m_timer.cancel();
}

double SessionPlayback::uptime() const
{
    return m_clock->seconds(platform::ClockKind::uptime);
}

void SessionPlayback::load(const Session& session, const std::filesystem::path& directory)
{
    // Must come before the player is replaced, while m_audio still refers to the old sound and can
    // silence it.
    pause();
    time = 0;
    m_duration = session.duration;
    m_offset = session.audioOffset;
    m_audio.reset();
    if (m_openAudio) {
        try {
            m_audio = m_openAudio(directory / "audio.caf");
        } catch (const std::exception&) {
            // Missing or unreadable: the clock runs silently, the review shows it.
            m_audio.reset();
        }
    }
    audioUnavailable = !m_audio;
    if (m_audio)
        (void)m_audio->prepareToPlay();
}

void SessionPlayback::pause()
{
    playing = false;
    m_timer.cancel();
    if (m_audio)
        playbackAudioCall([&] { m_audio->pause(); });
}

void SessionPlayback::seek(double target, std::optional<bool> play)
{
    // Read before pause(), which clears the playing flag.
    const bool resume = play.value_or(playing.get());
    pause();
    double clamped = 0;
    if (std::isfinite(target) && std::isfinite(m_duration))
        clamped = std::min(std::max(target, 0.0), std::max(m_duration, 0.0));
    time = clamped;
    if (resume)
        start();
}

void SessionPlayback::toggle()
{
    if (playing.get()) {
        pause();
        return;
    }
    // The negated comparison is also true for NaN, so that restarts from 0 as well.
    if (!(time.get() < m_duration))
        time = 0;
    start();
}

void SessionPlayback::start()
{
    if (!(m_duration > 0))
        return;
    if (!(time.get() < m_duration))
        return;
    m_from = time.get();
    m_origin = uptime();
    playing = true;
    // Called before the timer exists, so the sound starts at once and not a tick later.
    syncAudio();
    std::weak_ptr<SessionPlayback> weak = weak_from_this();
    m_timer = platform::Timer::repeating(
        platform::mainExecutor(), std::chrono::milliseconds(50),
        [weak] {
            if (auto self = weak.lock())
                self->tick();
        },
        m_clock);
}

void SessionPlayback::tick()
{
    const double elapsed = uptime() - m_origin;
    // Started at 12 s with uptime 100, a tick at uptime 103.5 gives 12 + 3.5 = 15.5. In a 15 s
    // session the time becomes 15 and the clock pauses.
    const double next = m_from + elapsed;
    time = next < m_duration ? next : m_duration;
    syncAudio();
    if (!(time.get() < m_duration))
        pause();
}

void SessionPlayback::syncAudio()
{
    if (!m_audio)
        return;
    // With an offset of 2, time 1.5 gives -0.5 and silence, and time 5 plays the file from 3.
    const double position = time.get() - m_offset;
    if (position < 0 || position >= m_audio->duration()) {
        playbackAudioCall([&] { m_audio->pause(); });
        return;
    }
    if (!m_audio->isPlaying()) {
        m_audio->setCurrentTime(position);
        playbackAudioCall([&] { (void)m_audio->play(); });
        return;
    }
    if (std::abs(m_audio->currentTime() - position) > driftTolerance) {
        m_audio->setCurrentTime(position);
        playbackAudioCall([&] { (void)m_audio->play(); });
    }
}

} // namespace orvek
