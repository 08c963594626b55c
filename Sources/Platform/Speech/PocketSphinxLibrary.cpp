#include "Platform/Speech/PocketSphinxLibrary.h"

#include <sphinxbase/err.h>

namespace orvek::platform {

std::unique_lock<std::mutex> pocketSphinxLifecycle()
{
    static std::mutex mutex;
    std::unique_lock lock(mutex);
    static std::once_flag quiet;
    std::call_once(quiet, [] { err_set_logfp(nullptr); });
    return lock;
}

} // namespace orvek::platform
