#pragma once

// The failures of AI processing. The error carries no message for the user: the app model words
// the sentence the user sees from the case. what() names the case, for logs.

#include "Platform/Core/Error.h"

#include <string>

namespace orvek {

class AIProcessingError : public platform::Error {
public:
    enum class Case {
        invalidResponse, // a reply of another version or stage, or an output that fails its checks
        unavailable, // no usable AI configuration, a refused endpoint, a failed call or relay
        inputTooLarge, // a request body or speech over the limits
        staleSession, // the session changed while its AI run was in progress
    };

    explicit AIProcessingError(Case errorCase)
        : platform::Error(caseName(errorCase))
        , m_case(errorCase)
    {
    }

    Case errorCase() const { return m_case; }

    bool operator==(const AIProcessingError& other) const { return m_case == other.m_case; }

    static const char* caseName(Case errorCase)
    {
        switch (errorCase) {
        case Case::invalidResponse:
            return "invalidResponse";
        case Case::unavailable:
            return "unavailable";
        case Case::inputTooLarge:
            return "inputTooLarge";
        case Case::staleSession:
            return "staleSession";
        }
        return "unavailable";
    }

private:
    Case m_case;
};

} // namespace orvek
