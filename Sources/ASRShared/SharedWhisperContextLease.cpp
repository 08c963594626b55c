/*
 * The lease gives up its action by swapping it with an empty function, so later calls find nothing
 * to run; the registry is a set of ids whose erase result tells a first release from a repeated
 * one.
 */
#include "ASRShared/SharedWhisperContextLease.h"

#include <utility>

namespace orvek {

SharedWhisperContextLease::SharedWhisperContextLease(platform::WhisperContextHandle context, std::function<void()> onRelease)
    : m_context(context)
    , m_releaseHandler(std::move(onRelease))
{
}

SharedWhisperContextLease::~SharedWhisperContextLease()
{
    release();
}

void SharedWhisperContextLease::release()
{
    std::function<void()> handler;
    {
        std::lock_guard guard(m_lock);
        handler.swap(m_releaseHandler);
    }
    if (handler)
        handler();
}

platform::UUID SharedWhisperContextLeaseRegistry::claim()
{
    auto id = platform::UUID::generate();
    activeLeaseIDs.insert(id);
    return id;
}

bool SharedWhisperContextLeaseRegistry::release(const platform::UUID& id)
{
    return activeLeaseIDs.erase(id) > 0;
}

} // namespace orvek
