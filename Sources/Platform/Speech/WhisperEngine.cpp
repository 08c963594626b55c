/*
 * Keeps the process's Whisper engine behind a mutex; readers get a shared pointer, so an engine
 * replaced during use lives until they drop it.
 */
#include "Platform/Speech/WhisperEngine.h"

#include <mutex>

namespace orvek::platform {

namespace {

std::mutex whisperEngineMutex;
std::shared_ptr<WhisperEngine> installedWhisperEngine;

} // namespace

std::shared_ptr<WhisperEngine> processWhisperEngine()
{
    std::lock_guard lock(whisperEngineMutex);
    return installedWhisperEngine;
}

void setProcessWhisperEngine(std::shared_ptr<WhisperEngine> engine)
{
    std::lock_guard lock(whisperEngineMutex);
    installedWhisperEngine = std::move(engine);
}

} // namespace orvek::platform
