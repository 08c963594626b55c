#pragma once

// How many processors this process may run on.

#include <cstddef>

namespace orvek::platform {

// The cores this process may run on (its affinity mask, as taskset or a container's cpuset sets
// it), else every core of the machine; at least 1.
[[nodiscard]] std::size_t coresOffered();

} // namespace orvek::platform
