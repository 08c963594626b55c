#include "CaptureCore/Permissions/PermissionAnimation.h"

#include <gtest/gtest.h>

#include <limits>

using namespace orvek;

TEST(PermissionAnimationTest, ToggleLoopsThroughOffOnOff)
{
    EXPECT_DOUBLE_EQ(PermissionAnimation::toggle(0), 0);
    EXPECT_DOUBLE_EQ(PermissionAnimation::toggle(0.5), 0); // still off up to 22 %
    EXPECT_DOUBLE_EQ(PermissionAnimation::toggle(1.2), 1);
    EXPECT_DOUBLE_EQ(PermissionAnimation::toggle(2.4), PermissionAnimation::toggle(0));
    EXPECT_DOUBLE_EQ(PermissionAnimation::toggle(-3), PermissionAnimation::toggle(0));
    EXPECT_DOUBLE_EQ(PermissionAnimation::toggle(std::numeric_limits<double>::quiet_NaN()), 0);
    // Half way from 22 % to 42 % the eased curve is well past the middle.
    double easing = PermissionAnimation::toggle(2.4 * 0.32);
    EXPECT_GT(easing, 0.5);
    EXPECT_LT(easing, 1);
    // At the shared boundary 42 % the earlier pair ends on its target.
    EXPECT_NEAR(PermissionAnimation::toggle(2.4 * 0.42), 1, 1e-6);
}

TEST(PermissionAnimationTest, DragFadesTravelsAndShrinks)
{
    auto atStart = PermissionAnimation::drag(0);
    EXPECT_EQ(atStart, (PermissionAnimation::DragFrame { 0, 0, 1 }));
    EXPECT_EQ(PermissionAnimation::drag(-1), atStart);

    auto middle = PermissionAnimation::drag(1.4);
    EXPECT_DOUBLE_EQ(middle.opacity, 1);
    EXPECT_GT(middle.travel, 0);
    EXPECT_LT(middle.travel, 220);
    // Eased: past the linear share of (0.5 - 0.16) / 0.48 of the way.
    EXPECT_GT(middle.travel, 220 * (0.5 - 0.16) / 0.48);

    auto late = PermissionAnimation::drag(2.52);
    EXPECT_NEAR(late.opacity, 0, 1e-12);
    EXPECT_NEAR(late.travel, 220, 1e-12);
    EXPECT_NEAR(late.scale, 0.99, 1e-12);
}
