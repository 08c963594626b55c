/*
 * Checks as a table that a lease permits a copy only when the session, the pasteboard's change
 * count and the not-yet-copied flag all fit, and that leases compare by value.
 */
#include "CaptureCore/Session/ClipboardLease.h"

#include <gtest/gtest.h>

using namespace orvek;
using orvek::platform::UUID;

TEST(ClipboardLeaseTest, MayCopyOnlyForItsSessionAndAnUnchangedPasteboard)
{
    const UUID session = UUID::generate();
    const ClipboardLease lease { session, 41 };
    struct Case {
        const char* name;
        UUID sessionID;
        std::int64_t changeCount;
        bool alreadyCopied;
        bool expected;
    };
    // Each refused row departs from the first in one argument only. Both 40 and 42 are refused
    // against 41, so the count must be equal.
    const std::vector<Case> cases {
        { "all three conditions met", session, 41, false, true },
        { "another session", UUID::generate(), 41, false, false },
        { "pasteboard changed since", session, 42, false, false },
        { "change count went back", session, 40, false, false },
        { "already copied", session, 41, true, false },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(lease.mayCopy(testCase.sessionID, testCase.changeCount, testCase.alreadyCopied),
            testCase.expected)
            << testCase.name;
    EXPECT_EQ(lease, (ClipboardLease { session, 41 }));
    EXPECT_NE(lease, (ClipboardLease { session, 42 }));
}
