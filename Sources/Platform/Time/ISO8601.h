#pragma once

// Dates as ISO 8601 internet date-time text in UTC with whole seconds: "2026-03-01T09:30:00Z".
//
// The fraction of a second is dropped (the time is rounded down to its second, also before 1970),
// so every date within one second gives the same text. Years have four digits; dates outside
// years 1 to 9999 are held at that range and NaN counts as 1970. Pure function; any thread.

#include "Platform/Time/Date.h"

#include <string>

namespace orvek::platform {

[[nodiscard]] std::string iso8601String(Date date);

} // namespace orvek::platform
