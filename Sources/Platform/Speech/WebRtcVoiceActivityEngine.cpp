/*
 * Turns the 10 ms voice verdicts of WebRTC's audio processing into one probability per frame.
 * loadModel() checks the folder's description and makes a trial detector; each stream then gets
 * its own detector from makeState(). probability() feeds that detector and returns it in its
 * output, so the caller must pass the same state on from frame to frame. voicedFrames() goes round
 * the model and reports the verdicts themselves.
 */
#include "Platform/Speech/WebRtcVoiceActivityEngine.h"

#include "Platform/Async/Asio.h"
#include "Platform/Speech/SpeechEngineDescription.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace orvek::platform {

namespace {

constexpr int webRtcSampleRate = 16000;
constexpr std::size_t samplesPer10ms = 160;

// The detector instance of one stream.
class WebRtcState final : public VoiceActivityModelState {
public:
    WebRtcState()
        : m_processing(webrtc::AudioProcessing::Create())
    {
        if (!m_processing)
            throw VoiceActivityModelLoadError("The voice detector could not be created.");
        m_processing->voice_detection()->Enable(true);
        m_processing->voice_detection()->set_likelihood(webrtc::VoiceDetection::kModerateLikelihood);
        // Must agree with samplesPer10ms: 16000 samples a second make 160 in 10 ms.
        m_processing->voice_detection()->set_frame_size_ms(10);
    }
    ~WebRtcState() override { delete m_processing; }
    // The state owns the raw pointer from Create(); a copy would delete it a second time.
    WebRtcState(const WebRtcState&) = delete;
    WebRtcState& operator=(const WebRtcState&) = delete;

    // Whether the detector hears voice in 10 ms of 16-bit samples. `audio` is the caller's frame,
    // one for the whole stream, as for probability(): the detector hears differently when handed
    // a new frame every 10 ms.
    bool hasVoice(const std::int16_t* samples, webrtc::AudioFrame& audio) const
    {
        // Set again before every call, because ProcessStream() works on the frame in place.
        audio.sample_rate_hz_ = webRtcSampleRate;
        audio.num_channels_ = 1;
        audio.samples_per_channel_ = samplesPer10ms;
        std::copy_n(samples, samplesPer10ms, audio.data_);
        if (m_processing->ProcessStream(&audio) != webrtc::AudioProcessing::kNoError)
            throw VoiceActivityModelLoadError("The voice detector failed on a frame.");
        return m_processing->voice_detection()->stream_has_voice();
    }

    float probability(const std::vector<float>& frame) const
    {
        // Held for the whole frame, so two calls on one state cannot interleave their 10 ms
        // pieces. The method is const because states travel as pointers to const, yet it does
        // advance the detector behind m_processing.
        std::lock_guard lock(m_mutex);
        const std::size_t frames = frame.size() / samplesPer10ms;
        // Fewer than 160 samples score 0 without reaching the detector, which also avoids dividing
        // by zero below.
        if (frames == 0)
            return 0;
        std::size_t voiced = 0;
        webrtc::AudioFrame audio;
        for (std::size_t index = 0; index < frames; ++index) {
            audio.sample_rate_hz_ = webRtcSampleRate;
            audio.num_channels_ = 1;
            audio.samples_per_channel_ = samplesPer10ms;
            for (std::size_t sample = 0; sample < samplesPer10ms; ++sample) {
                // Clamping keeps the product within 16 bits: 1.0 becomes 32767 and -1.0 becomes
                // -32767, while 1.5 would give 49151, which does not fit.
                const float value = std::clamp(frame[index * samplesPer10ms + sample], -1.0f, 1.0f);
                audio.data_[sample] = static_cast<std::int16_t>(std::lround(value * 32767.0f));
            }
            if (m_processing->ProcessStream(&audio) != webrtc::AudioProcessing::kNoError)
                throw VoiceActivityModelLoadError("The voice detector failed on a frame.");
            if (m_processing->voice_detection()->stream_has_voice())
                ++voiced;
        }
        // With 25 pieces the result moves in steps of 0.04: 12 voiced pieces give 0.48, 13 give
        // 0.52, the first value to reach an onset of 0.5.
        return static_cast<float>(voiced) / static_cast<float>(frames);
    }

private:
    webrtc::AudioProcessing* m_processing;
    mutable std::mutex m_mutex;
};

// Has no fields: whatever the detector learns lives in the stream's WebRtcState, so one model can
// serve several streams.
class WebRtcModel final : public VoiceActivityModel {
public:
    std::shared_ptr<const VoiceActivityModelState> makeState() const override { return std::make_shared<WebRtcState>(); }

    Awaitable<Output> probability(std::vector<float> frame, std::shared_ptr<const VoiceActivityModelState> state) override
    {
        auto own = std::dynamic_pointer_cast<const WebRtcState>(state);
        // A null state, or one made by another model, starts a fresh detector. It goes out with
        // the output, so the stream continues on it if the caller passes it back.
        if (!own)
            own = std::make_shared<WebRtcState>();
        Output output;
        output.probability = own->probability(frame);
        output.state = own;
        co_return output;
    }
};

} // namespace

std::vector<bool> WebRtcVoiceActivityEngine::voicedFrames(const std::vector<std::int16_t>& samples)
{
    const WebRtcState detector;
    webrtc::AudioFrame audio;
    // Sized by whole pieces: 400 samples give two verdicts, fewer than 160 give an empty result.
    std::vector<bool> voiced(samples.size() / samplesPer10ms);
    for (std::size_t frame = 0; frame < voiced.size(); ++frame)
        voiced[frame] = detector.hasVoice(samples.data() + frame * samplesPer10ms, audio);
    return voiced;
}

std::shared_ptr<VoiceActivityModel> WebRtcVoiceActivityEngine::loadModel(const std::filesystem::path& folder, MLComputeUnits)
{
    try {
        auto description = readEngineDescription(folder);
        // Thrown inside the try so that a missing description takes the same route as a failed
        // checkEngineData(): the handler below turns both into the load error that callers of
        // loadModel() expect, keeping the text.
        if (!description)
            throw SpeechModelFolderError(SpeechModelFolderError::Kind::missingData, "The voice detector folder has no engine description.",
                (folder / engineDescriptionFileName).string());
        checkEngineData(*description, engineName, {});
    } catch (const SpeechModelFolderError& error) {
        throw VoiceActivityModelLoadError(error.what());
    }
    // A first detector proves the library works here.
    static_cast<void>(WebRtcState());
    return std::make_shared<WebRtcModel>();
}

} // namespace orvek::platform
