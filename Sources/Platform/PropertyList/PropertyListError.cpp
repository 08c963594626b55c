/*
 * Builds the error from its kind: the matching user sentence goes to the base class, while the
 * kind and the technical detail are kept as fields.
 */
#include "Platform/PropertyList/PropertyListError.h"

namespace orvek::platform {

PropertyListError::PropertyListError(Kind kind, std::string detail)
    : Error(description(kind))
    , kind(kind)
    , detail(std::move(detail))
{
}

std::string PropertyListError::description(Kind kind)
{
    switch (kind) {
    case Kind::invalidValue:
        return "The data couldn’t be written because it isn’t in the correct format.";
    case Kind::dataCorrupted:
        break;
    }
    return "The data couldn’t be read because it isn’t in the correct format.";
}

} // namespace orvek::platform
