#pragma once

// The error of binary property-list reading and writing.
//
// `kind` is the case a caller branches on; `detail` says what was wrong (for the log) and is never
// part of what(). what() is the product's text for a coder error: reading failures say the data
// "isn’t in the correct format", writing failures that it "couldn’t be written".
//
// Value type; safe to copy and rethrow on any thread.

#include "Platform/Core/Error.h"

#include <string>

namespace orvek::platform {

class PropertyListError : public Error {
public:
    enum class Kind {
        dataCorrupted, // reading: not a binary property list, or one this reader does not accept
        invalidValue, // writing: a value a property list cannot hold (null, ill-formed UTF-8 text)
    };

    PropertyListError(Kind kind, std::string detail);

    Kind kind;
    std::string detail;

    static std::string description(Kind kind);
};

} // namespace orvek::platform
