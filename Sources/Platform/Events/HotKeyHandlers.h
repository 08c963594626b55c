#pragma once

// The installed hot-key handlers of a centre, and their calling rule (HotKeyCenter.h): newest
// first, until one answers something other than hotKeyEventNotHandled. Each handler is looked up
// again just before its call, so one removed by an earlier handler is not called, and handlers
// run without the list's lock held, so they may install and remove handlers.
//
// Executors: any thread (one mutex); handlers run on the delivering thread.

#include "Platform/Events/HotKeyCenter.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

namespace orvek::platform {

class HotKeyHandlers {
public:
    HotKeyStatus install(HotKeyHandler handler, void* userData, std::optional<HotKeyHandlerReference>& reference)
    {
        reference.reset();
        if (!handler)
            return hotKeyParameterNotFound;
        std::lock_guard lock(m_mutex);
        auto identifier = m_nextIdentifier++;
        m_handlers.emplace(identifier, Handler { handler, userData });
        reference = HotKeyHandlerReference { identifier };
        return hotKeyNoError;
    }

    HotKeyStatus remove(HotKeyHandlerReference reference)
    {
        std::lock_guard lock(m_mutex);
        return m_handlers.erase(reference.identifier) ? hotKeyNoError : hotKeyParameterNotFound;
    }

    // The status of the last handler called (hotKeyEventNotHandled when none handled it).
    HotKeyStatus deliver(HotKeyCenter& center, const HotKeyEvent* event)
    {
        std::vector<std::uint64_t> order;
        {
            std::lock_guard lock(m_mutex);
            for (auto entry = m_handlers.rbegin(); entry != m_handlers.rend(); ++entry)
                order.push_back(entry->first);
        }
        auto status = hotKeyEventNotHandled;
        for (auto identifier : order) {
            std::optional<Handler> handler;
            {
                std::lock_guard lock(m_mutex);
                if (auto found = m_handlers.find(identifier); found != m_handlers.end())
                    handler = found->second;
            }
            if (!handler)
                continue;
            status = handler->handler(center, event, handler->userData);
            if (status != hotKeyEventNotHandled)
                break;
        }
        return status;
    }

    [[nodiscard]] std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_handlers.size();
    }

private:
    struct Handler {
        HotKeyHandler handler;
        void* userData;
    };

    mutable std::mutex m_mutex;
    std::map<std::uint64_t, Handler> m_handlers; // a newer handler has a higher identifier
    std::uint64_t m_nextIdentifier = 1;
};

} // namespace orvek::platform
