/*
 * Guards one process-wide function object with a mutex; the getter returns a copy, so a caller
 * runs the provider after the lock is released.
 */
#include "DictationCore/Speech/SharedWhisperContextProvider.h"

#include <mutex>
#include <utility>

namespace orvek {

namespace {

std::mutex providerMutex;
SharedWhisperContextProvider storedProvider;

} // namespace

SharedWhisperContextProvider sharedWhisperContextProvider()
{
    std::lock_guard lock(providerMutex);
    return storedProvider;
}

void setSharedWhisperContextProvider(SharedWhisperContextProvider provider)
{
    std::lock_guard lock(providerMutex);
    storedProvider = std::move(provider);
}

} // namespace orvek
