#pragma once

// The application's generic error: one sentence for the user, which is its what().
//
// Screenshot and frame operations, the screen cluster review and the walkthrough movie throw it
// with their exact sentences ("No display is available to capture."); the app model shows the
// sentence as it is. Callers that must tell failures apart compare message() with the sentence
// their callee documents. A value; safe to copy and rethrow on any thread.

#include "Platform/Core/Error.h"

#include <string>

namespace orvek {

class LocalError : public platform::Error {
public:
    explicit LocalError(const std::string& message)
        : platform::Error(message)
    {
    }

    std::string message() const { return what(); }
};

} // namespace orvek
