/*
 * Chooses the base error's text from the kind alone, so two errors of one kind read the same
 * whatever their path or detail.
 */
#include "Platform/Json/JsonError.h"

namespace orvek::platform {

JsonError::JsonError(Kind kind, std::string codingPath, std::string detail)
    : Error(description(kind))
    , kind(kind)
    , codingPath(std::move(codingPath))
    , detail(std::move(detail))
{
}

std::string JsonError::description(Kind kind)
{
    switch (kind) {
    case Kind::keyNotFound:
    case Kind::valueNotFound:
        return "The data couldn’t be read because it is missing.";
    case Kind::invalidValue:
        return "The data couldn’t be written because it isn’t in the correct format.";
    case Kind::dataCorrupted:
    case Kind::typeMismatch:
        break;
    }
    // Placed after the switch so that a value outside the enumerators also gets a text.
    return "The data couldn’t be read because it isn’t in the correct format.";
}

} // namespace orvek::platform
