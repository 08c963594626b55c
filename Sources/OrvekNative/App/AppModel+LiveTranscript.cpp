// The live transcript of the tutorial recording: the 2-second speech task, the refresh that turns
// the recorder's timed segments into the session's speech and liveText, and the diagnostic timing
// log "transcription-timings.jsonl" with the front end's trace events. Also the two reactions to
// the running recorder: no speech heard, and a switch of its microphone.

#include "OrvekNative/App/AppModel.h"

#include "DictationCore/Facade/VoiceTypingRecorder.h"
#include "OrvekNative/Shell/MicrophoneRecoveryController.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Text/Text.h"
#include "Platform/Time/ISO8601.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

namespace orvek {

namespace {

// Milliseconds as the timing log writes them: rounded, halves away from zero, never below 0.
std::int64_t liveTranscriptMilliseconds(double seconds)
{
    return std::llround(std::max(seconds * 1000, 0.0));
}

// Nanoseconds to whole milliseconds, halves away from zero: exact where seconds would not be
// (1.5 ms of a clock in nanoseconds must give 2, not a difference of doubles that rounds to 1).
std::int64_t liveTranscriptMilliseconds(std::chrono::nanoseconds elapsed)
{
    const auto count = std::max<std::int64_t>(elapsed.count(), 0);
    return (count + 500'000) / 1'000'000;
}

// A field name of a tutorial trace event: a letter, then at most 30 letters or digits (ASCII).
bool liveTranscriptTraceFieldName(const std::string& name)
{
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.empty() || name.size() > 31 || !letter(name.front())) {
        return false;
    }
    return std::all_of(name.begin() + 1, name.end(), [&](char c) { return letter(c) || digit(c); });
}

} // namespace

platform::Awaitable<void> AppModel::runSpeechTask(std::weak_ptr<AppModel> weak)
{
    for (;;) {
        std::shared_ptr<const platform::Clock> clock;
        {
            auto model = weak.lock();
            if (platform::isTaskCancelled() || !model) {
                co_return;
            }
            clock = model->m_dependencies.clock;
        }
        if (!co_await platform::sleepUnlessCancelled(clock, platform::ClockKind::uptime, speechRefreshInterval)) {
            co_return;
        }
        auto model = weak.lock();
        if (!model || platform::isTaskCancelled() || !model->recording) {
            co_return;
        }
        model->updateSpeech(false);
    }
}

void AppModel::updateSpeech(bool final)
{
    // Step 1.
    if (!active || !microphone) {
        return;
    }
    const auto& clock = *m_dependencies.clock;
    const auto refreshStart = clock.now(platform::ClockKind::uptime);

    // Step 2: the audio timing. The failure text goes into the notice once, however often the
    // recorder repeats it.
    const auto snapshot = microphone->snapshot();
    if (snapshot.failure) {
        setMessage(audioStoppedMessage);
        active->state = "failed";
        if (active->notice.find(audioStoppedMessage) == std::string::npos) {
            active->notice += std::string(" ") + audioStoppedMessage;
        }
    }
    if (snapshot.frames < 1) {
        return;
    }
    audioOffset = std::max(snapshot.startSeconds ? *snapshot.startSeconds - origin : 0.0, 0.0);
    active->audioOffset = audioOffset;

    // Step 3.
    std::vector<Speech> speech;
    for (const auto& segment : microphone->segments()) {
        speech.push_back(
            Speech { std::max(segment.startTime - origin, 0.0), std::max(segment.endTime - origin, 0.0), segment.text });
    }

    // Step 4: the poll line, each field only when its source is there.
    if (const auto trace = microphone->traceSnapshot()) {
        const auto now = clock.date();
        platform::Json fields {
            { "finalPoll", final },
            { "audioFrames", trace->capturedFrames },
            { "captureCallbacks", trace->capturedCallbackCount },
            { "transcriptionCallbacks", trace->transcriptionCallbackCount },
            { "segmentCount", trace->segmentCount },
            { "resultWasFinal", trace->resultWasFinal },
        };
        if (trace->lastCapturedSourceEnd) {
            fields["capturedThroughMs"] = liveTranscriptMilliseconds(*trace->lastCapturedSourceEnd - origin);
        }
        if (trace->lastTranscriptSegmentEnd) {
            fields["transcribedThroughMs"] = liveTranscriptMilliseconds(*trace->lastTranscriptSegmentEnd - origin);
        }
        if (trace->lastCapturedSourceEnd && trace->lastTranscriptSegmentEnd) {
            fields["audioAheadOfTranscriptMs"]
                = liveTranscriptMilliseconds(*trace->lastCapturedSourceEnd - *trace->lastTranscriptSegmentEnd);
        }
        if (trace->lastCaptureAt) {
            fields["lastCaptureAgeMs"] = liveTranscriptMilliseconds(now.timeIntervalSince(*trace->lastCaptureAt));
        }
        if (trace->lastTranscriptionAt) {
            fields["lastTranscriptionAgeMs"] = liveTranscriptMilliseconds(now.timeIntervalSince(*trace->lastTranscriptionAt));
        }
        const std::array<std::pair<const char*, std::optional<double>>, 3> durations {
            { { "vadMs", trace->vadDurationMs }, { "asrMs", trace->asrDurationMs }, { "pipelineMs", trace->pipelineDurationMs } }
        };
        for (const auto& [key, value] : durations) {
            if (value) {
                fields[key] = std::llround(*value);
            }
        }
        fields["pollMs"] = liveTranscriptMilliseconds(clock.now(platform::ClockKind::uptime) - refreshStart);
        writeTranscriptionTiming("native_transcript_poll", std::move(fields));
    }

    // Step 5.
    if (!final && active->speech == speech) {
        return;
    }
    // An empty final pass (damaged or silent audio at the end) never wipes out the transcript the
    // recording showed live: the live one is kept and published as final.
    if (final && speech.empty() && !active->speech.empty()) {
        logger().error("The final transcript was empty; the live transcript is kept.");
        speech = active->speech;
    }

    // Steps 6 to 8.
    active->speech = speech;
    std::string text;
    for (const auto& passage : Output::passages(speech)) {
        if (!text.empty()) {
            text.push_back('\n');
        }
        text += passage.text;
    }
    liveText = text;
    writeTranscriptionTiming("native_transcript_published",
        platform::Json {
            { "finalPoll", final },
            { "segmentCount", speech.size() },
            { "characterCount", platform::graphemeCount(text) },
            { "pollMs", liveTranscriptMilliseconds(clock.now(platform::ClockKind::uptime) - refreshStart) },
        });

    // Step 9.
    try {
        store()->saveMetadata(*active);
    } catch (const std::exception&) {
        setMessage(transcriptSaveFailedMessage);
        active->state = "failed";
        active->notice = transcriptIncompleteNotice;
    }
}

void AppModel::writeTranscriptionTiming(const std::string& event, platform::Json fields)
{
    if (!tutorialRequired || !transcriptionTimingLog || !fields.is_object()) {
        return;
    }
    const auto& clock = *m_dependencies.clock;
    fields["at"] = platform::iso8601String(clock.date());
    fields["event"] = event;
    const auto originNanoseconds = std::chrono::nanoseconds(std::llround(origin * 1e9));
    fields["recordingElapsedMs"] = liveTranscriptMilliseconds(clock.now(platform::ClockKind::uptime) - originNanoseconds);
    std::string line;
    try {
        line = platform::writeJson(fields);
    } catch (const std::exception&) {
        return;
    }
    line.push_back('\n');
    auto& log = *transcriptionTimingLog;
    log.write(line.data(), static_cast<std::streamsize>(line.size()));
    log.flush();
    if (!log) {
        log.clear();
        logger().error(timingWriteFailedDiagnostic);
    }
}

void AppModel::recordTutorialTranscriptionEvent(const std::string& event, const std::map<std::string, double>& fields)
{
    static constexpr std::array<std::string_view, 3> known { "scroll_ready", "renderer_transcript_seen", "phrase_matched" };
    if (std::find(known.begin(), known.end(), event) == known.end() || fields.size() > tutorialTraceFieldLimit) {
        return;
    }
    platform::Json values = platform::Json::object();
    for (const auto& [name, value] : fields) {
        if (!liveTranscriptTraceFieldName(name)) {
            return;
        }
        values[name] = value;
    }
    writeTranscriptionTiming(event, std::move(values));
}

platform::Awaitable<void> AppModel::handleNoSpeechDetected(platform::UUID sessionID, bool present)
{
    auto self = shared_from_this();
    if (!recording || busy || !active || active->id != sessionID) {
        co_return;
    }
    co_await cancelRecording();
    if (!recording && !busy && !active && present) {
        microphoneRecovery->show(*this, false, false);
    }
}

platform::Awaitable<bool> AppModel::switchRecordingMicrophone(std::string uid)
{
    auto self = shared_from_this();
    if (!recording || busy || !active || !microphone) {
        co_return false;
    }
    auto recorder = microphone;
    co_return co_await recorder->switchInputDevice(std::move(uid));
}

} // namespace orvek
