/*
 * Both delegate callbacks write through storeIfEmpty(), whose test and write share one lock, so of
 * two racing results one is kept and storedResult() reads it from then on.
 */
#include "DictationCore/Runner/DictationCuePlaybackObserver.h"

namespace orvek {

std::optional<bool> DictationCuePlaybackObserver::storedResult() const
{
    std::lock_guard lock(m_lock);
    return m_storedResult;
}

void DictationCuePlaybackObserver::storeIfEmpty(bool result)
{
    std::lock_guard lock(m_lock);
    if (!m_storedResult)
        m_storedResult = result;
}

void DictationCuePlaybackObserver::audioPlayerDidFinishPlaying(platform::AudioPlayer&, bool successfully)
{
    storeIfEmpty(successfully);
}

// The error text is dropped; callers see the same false as for an unsuccessful finish.
void DictationCuePlaybackObserver::audioPlayerDecodeErrorDidOccur(
    platform::AudioPlayer&, const std::optional<std::string>&)
{
    storeIfEmpty(false);
}

} // namespace orvek
