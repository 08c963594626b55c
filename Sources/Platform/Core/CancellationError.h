#pragma once

// The error with which cancellable work stops once its task was cancelled.
//
// Work that can be cancelled checks between steps and throws this; callers that cancelled tell it
// from a failure by its type. It carries nothing else.

#include "Platform/Core/Error.h"

namespace orvek::platform {

class CancellationError : public Error {
public:
    CancellationError()
        : Error("The operation was cancelled.")
    {
    }
};

} // namespace orvek::platform
