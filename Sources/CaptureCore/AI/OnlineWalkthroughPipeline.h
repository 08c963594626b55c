#pragma once

// A second, provider-driven way of processing a finished session: the provider cleans the
// transcript segment by segment, names the time ranges in which the screen matters, and picks
// keyframes inside them. Nothing in the application calls it and no provider exists in the
// product; it is kept with its checks so that one can be added.
//
// run() executes on the caller's task; the provider's errors pass through unchanged.

#include "CaptureCore/Frames/FrameSample.h"
#include "CaptureCore/Session/Capture.h"
#include "CaptureCore/Session/Session.h"
#include "CaptureCore/Session/Speech.h"
#include "Platform/Async/Forward.h"
#include "Platform/Core/Error.h"

#include <memory>
#include <string>
#include <vector>

namespace orvek {

struct SpeechScreenRange {
    double start = 0;
    double end = 0;

    bool operator==(const SpeechScreenRange&) const = default;
};

struct OnlineWalkthroughResult {
    std::vector<Speech> speech;
    std::vector<KeyframeInterval> keyframes;
    std::vector<Capture> explicitScreenshots;
};

class OnlineProcessingError : public platform::Error {
public:
    enum class Case { invalidCleanup, invalidRange, unknownFrame };

    explicit OnlineProcessingError(Case errorCase);

    Case errorCase() const { return m_case; }
    bool operator==(const OnlineProcessingError& other) const { return m_case == other.m_case; }

private:
    Case m_case;
};

class OnlineWalkthroughProvider {
public:
    virtual ~OnlineWalkthroughProvider() = default;

    // One cleaned text per segment.
    [[nodiscard]] virtual platform::Awaitable<std::vector<std::string>> cleanup(std::vector<Speech> speech) = 0;
    // The time ranges in which the screen matters.
    [[nodiscard]] virtual platform::Awaitable<std::vector<SpeechScreenRange>> screenRanges(
        std::vector<Speech> speech) = 0;
    // Frame file names chosen among the candidates.
    [[nodiscard]] virtual platform::Awaitable<std::vector<std::string>> chooseFrames(
        std::vector<Speech> speech, std::vector<KeyframeInterval> candidates) = 0;
};

class OnlineWalkthroughPipeline {
public:
    OnlineWalkthroughPipeline() = delete;

    [[nodiscard]] static platform::Awaitable<OnlineWalkthroughResult> run(
        Session session, std::vector<KeyframeInterval> keyframes, std::shared_ptr<OnlineWalkthroughProvider> provider);
};

} // namespace orvek
