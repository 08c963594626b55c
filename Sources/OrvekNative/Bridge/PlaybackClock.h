#pragma once

// What the Electron host reads and drives of the playback clock of the session the front end plays
// back: the current time (seconds), whether it plays, and whether the session's audio could not be
// played; it loads a session, seeks, toggles and pauses. The review's session playback provides it; IdlePlaybackClock is the clock of no session
// (time 0, paused), which the host keeps until it is given another; SessionPlaybackClock is the
// review's SessionPlayback. Main loop only.

#include "OrvekNative/Review/SessionPlayback.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace orvek {

class PlaybackClock {
public:
    virtual ~PlaybackClock() = default;
    [[nodiscard]] virtual double time() const = 0;
    [[nodiscard]] virtual bool playing() const = 0;
    [[nodiscard]] virtual bool audioUnavailable() const = 0;
    // Stops the clock; nothing when it is already paused.
    virtual void pause() = 0;
    // SessionPlayback::load(), seek() and toggle().
    virtual void load(const Session& session, const std::filesystem::path& directory) = 0;
    virtual void seek(double target, std::optional<bool> play) = 0;
    virtual void toggle() = 0;
};

class IdlePlaybackClock final : public PlaybackClock {
public:
    [[nodiscard]] double time() const override { return 0; }
    [[nodiscard]] bool playing() const override { return false; }
    [[nodiscard]] bool audioUnavailable() const override { return false; }
    void pause() override { }
    void load(const Session&, const std::filesystem::path&) override { }
    void seek(double, std::optional<bool>) override { }
    void toggle() override { }
};

// The review's session playback seen as the host's clock.
class SessionPlaybackClock final : public PlaybackClock {
public:
    explicit SessionPlaybackClock(std::shared_ptr<SessionPlayback> playback)
        : m_playback(std::move(playback))
    {
    }
    [[nodiscard]] double time() const override { return m_playback->time.get(); }
    [[nodiscard]] bool playing() const override { return m_playback->playing.get(); }
    [[nodiscard]] bool audioUnavailable() const override { return m_playback->audioUnavailable.get(); }
    void pause() override { m_playback->pause(); }
    void load(const Session& session, const std::filesystem::path& directory) override
    {
        m_playback->load(session, directory);
    }
    void seek(double target, std::optional<bool> play) override { m_playback->seek(target, play); }
    void toggle() override { m_playback->toggle(); }
    [[nodiscard]] const std::shared_ptr<SessionPlayback>& playback() const { return m_playback; }

private:
    std::shared_ptr<SessionPlayback> m_playback;
};

} // namespace orvek
