#include "Platform/Core/Processors.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace orvek::platform {

std::size_t coresOffered()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

} // namespace orvek::platform
