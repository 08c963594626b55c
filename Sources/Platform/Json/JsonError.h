#pragma once

// The error of JSON reading, decoding and writing.
//
// `kind` is the case a caller branches on; `codingPath` (for example "segments[2].start") and
// `detail` are diagnostics for the log and never part of what(). what() is the user-facing text
// the product shows for a coder error: reading failures say the data "isn’t in the correct
// format" or "is missing", writing failures that it "couldn’t be written".

#include "Platform/Core/Error.h"

#include <string>

namespace orvek::platform {

class JsonError : public Error {
public:
    enum class Kind {
        dataCorrupted, // not JSON, or a value that cannot be represented (a UUID text that does not parse)
        keyNotFound, // a required key is absent
        valueNotFound, // a required value is null
        typeMismatch, // a value of another type (a string where a number belongs, 1.5 for an integer)
        invalidValue, // writing: a value JSON cannot hold (NaN, infinity, binary data)
    };

    JsonError(Kind kind, std::string codingPath, std::string detail);

    Kind kind;
    std::string codingPath;
    std::string detail;

    static std::string description(Kind kind);
};

} // namespace orvek::platform
