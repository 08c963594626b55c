/*
 * Holds the process's one transducer engine behind a mutex. Callers receive their own shared
 * pointer, so an engine replaced meanwhile lives until they drop it.
 */
#include "Platform/Speech/TransducerEngine.h"

#include <mutex>

namespace orvek::platform {

namespace {

std::mutex transducerEngineMutex;
std::shared_ptr<TransducerEngine> installedTransducerEngine;

} // namespace

std::shared_ptr<TransducerEngine> processTransducerEngine()
{
    std::lock_guard lock(transducerEngineMutex);
    return installedTransducerEngine;
}

void setProcessTransducerEngine(std::shared_ptr<TransducerEngine> engine)
{
    std::lock_guard lock(transducerEngineMutex);
    installedTransducerEngine = std::move(engine);
}

} // namespace orvek::platform
