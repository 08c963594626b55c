#pragma once

// The process environment as a value, so code that reads it can be given another one in tests.

#include <map>
#include <string>

namespace orvek::platform {

using Environment = std::map<std::string, std::string>;

// A copy of the current process environment. Reading races with setenv/unsetenv in another
// thread (a POSIX limitation), so the product never changes its environment after start-up.
[[nodiscard]] Environment processEnvironment();

} // namespace orvek::platform
