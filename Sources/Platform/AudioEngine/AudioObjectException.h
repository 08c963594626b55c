#pragma once

// The exception a platform audio object raises when it is asked for something it cannot do in its
// current state (removing a tap from a node that is being torn down, playing a player whose output
// is gone). Such calls are made through the guards in DictationCore/AudioCallGuards, which turn this
// exception into an error value; any other exception passes through them.
//
// Both the name and the reason are optional, as a raised exception may carry neither.

#include <exception>
#include <optional>
#include <string>

namespace orvek::platform {

class AudioObjectException : public std::exception {
public:
    AudioObjectException(std::optional<std::string> name, std::optional<std::string> reason)
        : m_name(std::move(name))
        , m_reason(std::move(reason))
    {
    }

    const std::optional<std::string>& name() const { return m_name; }
    const std::optional<std::string>& reason() const { return m_reason; }

    const char* what() const noexcept override
    {
        return m_reason ? m_reason->c_str() : "audio object exception";
    }

private:
    std::optional<std::string> m_name;
    std::optional<std::string> m_reason;
};

} // namespace orvek::platform
