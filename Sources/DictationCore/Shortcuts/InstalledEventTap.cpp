/*
 * Sets up one event tap on a hub step by step and takes it down again in the destructor. The
 * object exists only for a tap that was fully installed, so the destructor needs no checks for
 * partial setup.
 */
#include "DictationCore/Shortcuts/InstalledEventTap.h"

#include <utility>

namespace orvek {

InstalledEventTap::InstalledEventTap(
    std::shared_ptr<platform::EventTapHub> hub, platform::EventTapPort port, platform::EventTapSource source)
    : m_hub(std::move(hub))
    , m_port(port)
    , m_source(source)
{
}

std::unique_ptr<InstalledEventTap> InstalledEventTap::install(std::shared_ptr<platform::EventTapHub> hub,
    std::uint64_t eventMask, platform::EventTapCallback callback, void* userData)
{
    auto port = hub->createTap(platform::EventTapOption::active, eventMask, callback, userData);
    if (!port)
        return nullptr;
    auto source = hub->createSource(*port);
    if (!source) {
        // No object owns the port yet, so it has to be released by hand here.
        hub->invalidateTap(*port);
        return nullptr;
    }
    hub->addSource(*source);
    hub->enableTap(*port, true);
    return std::unique_ptr<InstalledEventTap>(new InstalledEventTap(std::move(hub), *port, *source));
}

InstalledEventTap::~InstalledEventTap()
{
    m_hub->enableTap(m_port, false);
    m_hub->removeSource(m_source);
    m_hub->invalidateTap(m_port);
}

} // namespace orvek
