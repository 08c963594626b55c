#include "Platform/Speech/TransducerEngine.h"

#include <mutex>

namespace orvek::platform {

namespace {

std::mutex engineMutex;
std::shared_ptr<TransducerEngine> installedEngine;

} // namespace

std::shared_ptr<TransducerEngine> processTransducerEngine()
{
    std::lock_guard lock(engineMutex);
    return installedEngine;
}

void setProcessTransducerEngine(std::shared_ptr<TransducerEngine> engine)
{
    std::lock_guard lock(engineMutex);
    installedEngine = std::move(engine);
}

} // namespace orvek::platform
