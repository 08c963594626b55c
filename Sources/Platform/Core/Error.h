#pragma once

// The common base of every error type the system throws.
//
// Each error enumeration of the product is one exception type deriving from Error. It carries its
// case and typed fields, and what() is the user-facing text built from them. Diagnostics (errno,
// result codes, paths) travel in separate fields, never in the text.

#include <stdexcept>
#include <string>

namespace orvek::platform {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message)
        : std::runtime_error(message)
    {
    }
};

} // namespace orvek::platform
