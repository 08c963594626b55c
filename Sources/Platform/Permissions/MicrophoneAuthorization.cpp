#include "Platform/Permissions/MicrophoneAuthorization.h"

#include <utility>

namespace orvek::platform {

std::string MicrophoneAuthorizationModel::stateWord() const
{
    std::lock_guard lock(m_mutex);
    return m_word;
}

void MicrophoneAuthorizationModel::requestAccess(std::function<void(bool granted)> completion)
{
    bool granted = false;
    {
        std::lock_guard lock(m_mutex);
        ++m_requestCount;
        if (m_word == "not-determined")
            m_word = m_answer ? "granted" : "denied";
        granted = m_word == "granted";
    }
    // Outside the lock: the completion may read the word again.
    if (completion)
        completion(granted);
}

void MicrophoneAuthorizationModel::setStateWord(std::string word)
{
    std::lock_guard lock(m_mutex);
    m_word = std::move(word);
}

void MicrophoneAuthorizationModel::setRequestAnswer(bool granted)
{
    std::lock_guard lock(m_mutex);
    m_answer = granted;
}

std::size_t MicrophoneAuthorizationModel::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requestCount;
}

MicrophoneAuthorization& processMicrophoneAuthorization()
{
    static MicrophoneAuthorizationModel authorization;
    return authorization;
}

} // namespace orvek::platform
