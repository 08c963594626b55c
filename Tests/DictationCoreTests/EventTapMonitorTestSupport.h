#pragma once

// What both event-tap monitors must do with their tap, checked the same way for each.

#include "Platform/Events/EventTapHubModel.h"
#include "Platform/Permissions/AccessibilityTrust.h"

#include <gtest/gtest.h>

namespace orvek::testing {

// No monitor without accessibility trust, without a tap or without its source (whose tap is then
// invalidated). Leaves the process trusted and creation working.
template <typename MakeMonitor>
void expectNoMonitorWithoutTrustOrTap(
    platform::EventTapHubModel& hub, platform::AccessibilityTrustModel& trust, MakeMonitor makeMonitor)
{
    trust.setTrusted(false);
    EXPECT_FALSE(makeMonitor()) << "not trusted";
    trust.setTrusted(true);
    hub.failTapCreation(true);
    EXPECT_FALSE(makeMonitor()) << "no tap";
    hub.failTapCreation(false);
    hub.failSourceCreation(true);
    EXPECT_FALSE(makeMonitor()) << "no source";
    hub.failSourceCreation(false);
    EXPECT_EQ(hub.tapCount(), 0u) << "a tap without a source is invalidated";
}

// The monitor's tap is live and enabled, and enabled again after each kind of disable notice.
template <typename Monitor>
void expectTapEnabledAgainAfterNotices(platform::EventTapHubModel& hub, const Monitor& monitor)
{
    ASSERT_TRUE(monitor.state().eventTap);
    auto port = *monitor.state().eventTap;
    EXPECT_TRUE(hub.isEnabled(port));
    for (auto notice : { platform::TapEventType::tapDisabledByTimeout, platform::TapEventType::tapDisabledByUserInput }) {
        hub.disable(port, notice);
        EXPECT_TRUE(hub.isEnabled(port));
    }
}

} // namespace orvek::testing
