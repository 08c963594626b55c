#include "Platform/Speech/WhisperEngine.h"

#include <mutex>

namespace orvek::platform {

namespace {

std::mutex engineMutex;
std::shared_ptr<WhisperEngine> installedEngine;

} // namespace

std::shared_ptr<WhisperEngine> processWhisperEngine()
{
    std::lock_guard lock(engineMutex);
    return installedEngine;
}

void setProcessWhisperEngine(std::shared_ptr<WhisperEngine> engine)
{
    std::lock_guard lock(engineMutex);
    installedEngine = std::move(engine);
}

} // namespace orvek::platform
