/*
 * Keeps drain completions under increasing tokens until one is answered or all are ended, and
 * hands them back paired with a result instead of calling them.
 */
#include "Platform/AudioHardware/AudioOutputDrainLedger.h"

#include <algorithm>

namespace orvek::platform {

AudioOutputDrainLedger::Token AudioOutputDrainLedger::open(AudioOutputDrainCompletion completion)
{
    auto token = m_next++;
    m_open.emplace_back(token, std::move(completion));
    return token;
}

// A token already answered, or ended by endAll(), is no longer found and gives nullopt, so a
// completion is handed out once.
std::optional<AudioOutputDrainLedger::Answer> AudioOutputDrainLedger::answer(
    Token token, AudioOutputDrainResult result)
{
    auto found = std::ranges::find(m_open, token, &std::pair<Token, AudioOutputDrainCompletion>::first);
    if (found == m_open.end())
        return std::nullopt;
    Answer answer { std::move(found->second), result };
    m_open.erase(found);
    return answer;
}

std::vector<AudioOutputDrainLedger::Answer> AudioOutputDrainLedger::endAll(AudioOutputDrainResult result)
{
    std::vector<Answer> answers;
    answers.reserve(m_open.size());
    for (auto& entry : m_open)
        answers.push_back({ std::move(entry.second), result });
    m_open.clear();
    return answers;
}

} // namespace orvek::platform
