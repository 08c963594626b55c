/*
 * Makes up to three provider calls in a fixed order, each building on the one before: cleaned
 * texts, then time ranges found in the cleaned speech, then frames chosen among the keyframes that
 * overlap a range. The text count, the range bounds and the frame names are checked as they
 * arrive, and the first bad answer ends the run by an exception, so no partial result is returned.
 * Explicit screenshots come straight from the session.
 */
#include "CaptureCore/AI/OnlineWalkthroughPipeline.h"

#include "Platform/Async/Task.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace orvek {

namespace {

const char* caseName(OnlineProcessingError::Case errorCase)
{
    switch (errorCase) {
    case OnlineProcessingError::Case::invalidCleanup:
        return "invalidCleanup";
    case OnlineProcessingError::Case::invalidRange:
        return "invalidRange";
    case OnlineProcessingError::Case::unknownFrame:
        return "unknownFrame";
    }
    return "invalidCleanup";
}

} // namespace

OnlineProcessingError::OnlineProcessingError(Case errorCase)
    : platform::Error(caseName(errorCase))
    , m_case(errorCase)
{
}

// The arguments are taken by value so that the coroutine owns them across its suspensions.
platform::Awaitable<OnlineWalkthroughResult> OnlineWalkthroughPipeline::run(
    Session session, std::vector<KeyframeInterval> keyframes, std::shared_ptr<OnlineWalkthroughProvider> provider)
{
    std::vector<std::string> texts = co_await provider->cleanup(session.speech);
    // Texts are matched to segments by position alone, so the counts must agree before texts[i] is
    // read below. An empty text is accepted.
    if (texts.size() != session.speech.size()) {
        throw OnlineProcessingError(OnlineProcessingError::Case::invalidCleanup);
    }
    std::vector<Speech> cleaned = session.speech;
    for (std::size_t i = 0; i < cleaned.size(); ++i) {
        cleaned[i].text = texts[i];
    }

    std::vector<SpeechScreenRange> ranges = co_await provider->screenRanges(cleaned);
    for (const auto& range : ranges) {
        // The finite tests are needed because NaN makes every later comparison false and would
        // slip through. Both ends may touch their limits: in a 60-second session 10 to 10 and 50
        // to 60 pass, 50 to 61 fails.
        if (!std::isfinite(range.start) || !std::isfinite(range.end) || range.start < 0 || range.start > range.end
            || range.end > session.duration) {
            throw OnlineProcessingError(OnlineProcessingError::Case::invalidRange);
        }
    }

    std::vector<KeyframeInterval> candidates;
    for (const auto& keyframe : keyframes) {
        bool overlaps = std::any_of(ranges.begin(), ranges.end(), [&keyframe](const SpeechScreenRange& range) {
            // A keyframe covers its start but not its end. For one shown from 10 to 20, a range of
            // 5 to 10 overlaps and a range of 20 to 25 does not; that one belongs to the keyframe
            // starting at 20.
            return range.start < keyframe.end && keyframe.frame.time <= range.end;
        });
        if (overlaps) {
            candidates.push_back(keyframe);
        }
    }

    std::vector<KeyframeInterval> chosen;
    if (!candidates.empty()) {
        std::vector<std::string> names = co_await provider->chooseFrames(cleaned, candidates);
        std::set<std::string> candidateNames;
        for (const auto& candidate : candidates) {
            candidateNames.insert(candidate.frame.file);
        }
        for (const auto& name : names) {
            if (!candidateNames.contains(name)) {
                throw OnlineProcessingError(OnlineProcessingError::Case::unknownFrame);
            }
        }
        // The set removes repeated names, and walking the candidates keeps their order: candidates
        // a, b, c with the answer c, a, a give a, c.
        std::set<std::string> named(names.begin(), names.end());
        for (const auto& candidate : candidates) {
            if (named.contains(candidate.frame.file)) {
                chosen.push_back(candidate);
            }
        }
    }

    OnlineWalkthroughResult result;
    result.speech = std::move(cleaned);
    result.keyframes = std::move(chosen);
    for (const auto& capture : session.captures) {
        if (capture.kind != CaptureKind::automatic) {
            result.explicitScreenshots.push_back(capture);
        }
    }
    co_return result;
}

} // namespace orvek
