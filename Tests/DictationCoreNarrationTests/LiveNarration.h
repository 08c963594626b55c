#pragma once

// A whole narration on the live dictation environment, for the narration test and the narration
// benchmark: VoiceTypingRecorder on DictationLiveEnvironment, a private PulseAudio (the caller's)
// whose USB pipe microphone is fed silence until the recording runs, then 20 s of espeak-ng speech
// of a fixed script, in real time; the
// generated cue sounds on its null sink, PocketSphinx and the WebRTC voice detector.
//
// narrateOnLiveEnvironment() configures the process's dictation stack (once per process), runs the
// narration on the process's main loop (start, wait for the feed to end, capture stop, stop) and
// returns what can be checked from outside: the facade's answers, the audio diagnostics, audio.caf
// read back with libsndfile, and the transcript. The executable links sndfile and defines
// ORVEK_RESOURCES_DIR (the generated resources folder).

#include "DictationCore/Capture/ActionSkillAudioDiagnostics.h"
#include "DictationCore/Facade/DictationLiveEnvironment.h"
#include "DictationCore/Facade/VoiceTypingRecorder.h"
#include "DictationCoreSpeechTests/SpokenSentence.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Task.h"
#include "Platform/Bundle/Bundle.h"
#include "TestSupport/PulseServer.h"
#include "TestSupport/ScopedEnvironmentVariable.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <sndfile.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace orvek::testing {

namespace narration {

using namespace std::chrono_literals;
using platform::Awaitable;
using platform::Json;

inline const std::string script
    = "Open the settings page and choose the account tab. Here you can change your name, your email "
      "address and your password. When you are done, press the save button at the bottom of the page. "
      "A green message tells you that the changes were stored. Then go back to the home screen.";

constexpr int feedRate = 48000;
constexpr double fedSeconds = 20;

inline std::set<std::string> wordsOf(const std::string& text)
{
    std::set<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        } else if (!word.empty()) {
            words.insert(word);
            word.clear();
        }
    }
    return words;
}

// The script spoken at 16 kHz (a second of silence on each side), brought to the microphone's
// 48 kHz by linear interpolation and padded with silence to 20 s.
inline std::vector<float> spokenScript(const std::filesystem::path& folder)
{
    auto spoken = orvek::testing::speak(script, folder).samples;
    std::vector<float> samples(static_cast<std::size_t>(fedSeconds * feedRate), 0.0f);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double at = static_cast<double>(i) / 3.0;
        auto before = static_cast<std::size_t>(at);
        if (before + 1 >= spoken.size())
            break;
        double weight = at - static_cast<double>(before);
        samples[i] = static_cast<float>(spoken[before] * (1 - weight) + spoken[before + 1] * weight);
    }
    return samples;
}

// Writes into the pipe microphone at its real rate, 10 ms at a time on absolute deadlines of the
// uptime clock, and keeps when each block went in: silence until begin(), then the samples, then
// nothing (the microphone then delivers nothing either).
class MicrophoneFeeder {
public:
    // One block written into the pipe: when its write began and when its last byte went in
    // (seconds on the uptime clock; later when the pipe was full), the position of its first
    // sample in the fed samples (none for silence) and its length in frames.
    struct Block {
        double queued = 0;
        double written = 0;
        std::optional<std::size_t> offset;
        std::size_t count = 0;
    };

    MicrophoneFeeder(const std::filesystem::path& fifo, std::vector<float> samples)
        : m_samples(std::move(samples))
    {
        m_fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (m_fd < 0)
            throw std::runtime_error("cannot open the microphone pipe");
        // Non-blocking, so that a feeder whose pipe is full can still be stopped.
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        // A pipe holds 64 KiB by default, a third of a second of this audio, and the server's
        // latency does not count what waits there: on a loaded machine the first blocks were
        // stamped up to that much after they were fed. A page (21 ms) is what a real microphone's
        // hardware buffer holds; when the server reads late, the feed waits instead.
        ::fcntl(m_fd, F_SETPIPE_SZ, 4096);
        m_thread = std::thread([this] { run(); });
    }
    ~MicrophoneFeeder()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    void begin() { m_begun = true; }
    [[nodiscard]] bool finished() const { return m_finished; }
    // Seconds fed at or after `uptime` (seconds on the uptime clock).
    [[nodiscard]] double secondsFedSince(double uptime) const
    {
        std::lock_guard lock(m_mutex);
        std::size_t frames = 0;
        for (const auto& block : m_blocks)
            if (block.queued >= uptime)
                frames += block.count;
        return static_cast<double>(frames) / feedRate;
    }
    // Every block written so far, in order.
    [[nodiscard]] std::vector<Block> blocks() const
    {
        std::lock_guard lock(m_mutex);
        return m_blocks;
    }
    // The samples fed after begin() (48 kHz), silence at their end included.
    [[nodiscard]] const std::vector<float>& samples() const { return m_samples; }

private:
    void run()
    {
        constexpr std::size_t block = feedRate / 100;
        const std::vector<float> silence(block, 0.0f);
        const auto uptime = [] {
            timespec now {};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
        };
        timespec deadline {};
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        std::size_t at = 0;
        while (at < m_samples.size() && !m_stop) {
            const float* data = silence.data();
            Block fed { .queued = uptime(), .written = 0, .offset = std::nullopt, .count = block };
            if (m_begun) {
                data = m_samples.data() + at;
                fed.offset = at;
                fed.count = std::min(block, m_samples.size() - at);
                at += fed.count;
            }
            const std::size_t count = fed.count;
            {
                std::lock_guard lock(m_mutex);
                m_blocks.push_back(fed);
            }
            auto bytes = reinterpret_cast<const char*>(data);
            std::size_t left = count * sizeof(float);
            while (left > 0) {
                auto written = ::write(m_fd, bytes, left);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written < 0 && errno == EAGAIN) {
                    // The server reads the pipe only while the source is in use: wait for room,
                    // but end when told to. The feed then goes on in real time from now, never
                    // catching up with a burst the source would deliver at once.
                    if (m_stop)
                        return;
                    pollfd room { m_fd, POLLOUT, 0 };
                    ::poll(&room, 1, 100);
                    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
                    continue;
                }
                if (written <= 0)
                    return;
                bytes += written;
                left -= static_cast<std::size_t>(written);
            }
            {
                std::lock_guard lock(m_mutex);
                m_blocks.back().written = uptime();
            }
            deadline.tv_nsec += 10'000'000;
            if (deadline.tv_nsec >= 1'000'000'000) {
                deadline.tv_nsec -= 1'000'000'000;
                ++deadline.tv_sec;
            }
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) { }
        }
        m_finished = true;
    }

    std::vector<float> m_samples;
    int m_fd = -1;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_begun = false;
    std::atomic<bool> m_finished = false;
    mutable std::mutex m_mutex;
    std::vector<Block> m_blocks;
    std::thread m_thread;
};

// The facade's answers, as the recorder got them.
struct FacadeAnswers {
    std::mutex mutex;
    Json start;
    Json captureStop;
    Json stop;
};

inline Awaitable<Json> answerKept(Awaitable<Json> call, std::shared_ptr<FacadeAnswers> answers, Json FacadeAnswers::*slot)
{
    auto answer = co_await std::move(call);
    std::lock_guard lock(answers->mutex);
    (*answers).*slot = answer;
    co_return answer;
}

inline VoiceTypingRecorder::Facade keepingAnswers(std::shared_ptr<FacadeAnswers> answers)
{
    using Identifier = VoiceTypingRecorder::Facade::Identifier;
    auto live = VoiceTypingRecorder::Facade::live();
    auto facade = live;
    facade.startDictation = [live, answers](VoiceTypingRecorder::SessionStart start) {
        return answerKept(live.startDictation(std::move(start)), answers, &FacadeAnswers::start);
    };
    facade.stopDictationCapture = [live, answers](Identifier session, Identifier request) {
        return answerKept(live.stopDictationCapture(std::move(session), std::move(request)), answers,
            &FacadeAnswers::captureStop);
    };
    facade.stopDictation = [live, answers](Identifier session, Identifier request) {
        return answerKept(live.stopDictation(std::move(session), std::move(request)), answers, &FacadeAnswers::stop);
    };
    return facade;
}

// The diagnostics events the audio stack reported, by name and level.
struct DiagnosticEvents {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
};

struct Outcome {
    VoiceTypingRecorder::Snapshot snapshot;
    std::vector<TranscriptionSegment> segments;
};

inline Awaitable<Outcome> narrate(std::shared_ptr<VoiceTypingRecorder> recorder, std::filesystem::path audio,
    std::shared_ptr<MicrophoneFeeder> feeder)
{
    co_await recorder->start(audio, true, false, false);
    feeder->begin();
    while (!feeder->finished())
        co_await platform::sleep(platform::ClockKind::uptime, 100ms);
    co_await recorder->stopCapture();
    co_await recorder->stop();
    co_return Outcome { recorder->snapshot(), recorder->segments() };
}

} // namespace narration

// What one narration left.
struct LiveNarration {
    platform::Json start;
    platform::Json captureStop;
    platform::Json stop;
    VoiceTypingRecorder::Snapshot snapshot;
    std::vector<TranscriptionSegment> segments;
    // (event, level) of every audio diagnostic, in order.
    std::vector<std::pair<std::string, std::string>> diagnostics;
    // The length of audio.caf, and of what was fed from the recording's first sample on.
    double recordedSeconds = 0;
    double fedSeconds = 0;
    // Whether the narration ended within its bound; the rest is empty when it did not.
    bool finished = false;
    std::string failure;

    [[nodiscard]] std::size_t count(const std::string& event, const std::string& level) const
    {
        return static_cast<std::size_t>(std::ranges::count(diagnostics, std::pair { event, level }));
    }
    [[nodiscard]] std::string transcript() const
    {
        std::string text;
        for (const auto& segment : segments)
            text += segment.text + " ";
        return text;
    }
};

inline const std::string& narrationScript()
{
    return narration::script;
}

// The script's distinct words (lower case, letters only) found in `text`, and their number.
inline std::pair<std::size_t, std::size_t> scriptWordsHeard(const std::string& text)
{
    auto expected = narration::wordsOf(narration::script);
    auto heard = narration::wordsOf(text);
    auto found = static_cast<std::size_t>(
        std::ranges::count_if(expected, [&](const std::string& word) { return heard.contains(word); }));
    return { found, expected.size() };
}

inline LiveNarration narrateOnLiveEnvironment(const PulseServer& server, const std::filesystem::path& folder)
{
    using namespace narration;
    const auto supportFolder = (folder / "Support").string();
    ScopedEnvironmentVariable support("ORVEK_APP_SUPPORT_PATH", supportFolder.c_str());
    // The cue sounds the build generated, as the application finds them in its bundle.
    platform::Bundle::setMainBundle(platform::Bundle::open(std::filesystem::path(ORVEK_RESOURCES_DIR).parent_path()));

    // The USB microphone is the input the user picked.
    (void)server.control({ "set-default-source", "mic" });

    auto diagnostics = std::make_shared<DiagnosticEvents>();
    ActionSkillAudioDiagnostics::configure([diagnostics](const ActionSkillAudioDiagnosticEvent& event) {
        std::lock_guard lock(diagnostics->mutex);
        diagnostics->events.emplace_back(event.event, event.level);
    });
    auto live = DictationLiveEnvironment::configure({ .soundServer = server.address(),
        .modelsFolder = folder / "Models",
        .outputRecoveryJournalURL = folder / "output-recovery.json",
        .accessibility = std::nullopt,
        .eventMonitors = nullptr,
        .eventTaps = nullptr });

    auto answers = std::make_shared<FacadeAnswers>();
    auto feeder = std::make_shared<MicrophoneFeeder>(server.micFifo(), spokenScript(folder));
    auto audio = folder / "audio.caf";
    std::optional<platform::Task<Outcome>> task;
    platform::MainLoop::shared().post([&] {
        auto recorder = std::make_shared<VoiceTypingRecorder>(keepingAnswers(answers));
        // As the application does, the recording starts once the launch preparation of the
        // speech runtime is over (its outcome is the recording's to find out).
        std::optional<platform::Task<void>> launch = live.speechRuntime;
        task.emplace(platform::Task<Outcome>::spawn(platform::mainExecutor(), [recorder, audio, feeder, launch]() -> Awaitable<Outcome> {
            if (launch) {
                try {
                    co_await launch->value();
                } catch (const std::exception&) {
                }
            }
            co_return co_await narrate(recorder, audio, feeder);
        }));
        // Ends the loop when the narration is over, or after a bound far past its 20 s.
        std::thread([&task] {
            for (int round = 0; round < 1200 && !task->isFinished(); ++round)
                std::this_thread::sleep_for(100ms);
            platform::MainLoop::shared().stop();
        }).detach();
    });
    platform::MainLoop::shared().run();
    ActionSkillAudioDiagnostics::configure(nullptr);

    LiveNarration result;
    {
        std::lock_guard lock(diagnostics->mutex);
        result.diagnostics = diagnostics->events;
    }
    result.finished = task && task->isFinished();
    if (!result.finished)
        return result;
    try {
        auto outcome = task->result();
        result.snapshot = outcome.snapshot;
        result.segments = outcome.segments;
    } catch (const std::exception& error) {
        result.failure = error.what();
        return result;
    }
    {
        std::lock_guard lock(answers->mutex);
        result.start = answers->start;
        result.captureStop = answers->captureStop;
        result.stop = answers->stop;
    }
    SF_INFO info {};
    if (SNDFILE* file = sf_open(audio.c_str(), SFM_READ, &info)) {
        sf_close(file);
        result.recordedSeconds = static_cast<double>(info.frames) / info.samplerate;
    }
    if (result.snapshot.startSeconds)
        result.fedSeconds = feeder->secondsFedSince(*result.snapshot.startSeconds);
    return result;
}

} // namespace orvek::testing
