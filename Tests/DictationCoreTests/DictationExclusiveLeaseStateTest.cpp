/*
 * Checks that the lease has one holder at a time, that only the holder's id releases it, and that
 * claiming again after a release gives a different id.
 */
#include "DictationCore/Speech/DictationExclusiveLeaseState.h"

#include <gtest/gtest.h>

using namespace orvek;

TEST(DictationExclusiveLeaseStateTest, OneHolderAndReleaseOnlyByItsId)
{
    DictationExclusiveLeaseState state;
    EXPECT_FALSE(state.isClaimed());
    auto first = state.claim();
    ASSERT_TRUE(first);
    EXPECT_TRUE(state.isClaimed());
    EXPECT_FALSE(state.claim()) << "a second claim while held";
    EXPECT_FALSE(state.release(platform::UUID::generate())) << "another id";
    EXPECT_TRUE(state.isClaimed());
    EXPECT_TRUE(state.release(*first));
    // The id is spent by the first release, so repeating it is refused.
    EXPECT_FALSE(state.release(*first)) << "released twice";
    auto second = state.claim();
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
}
