#pragma once

// Permission for one session to copy its pointer prompt to the clipboard, taken together with the
// pasteboard's change count at that moment. The app model takes a lease when it begins to stop a
// recording and copies at the end of the stop only while the lease still matches: if anything was
// copied in the meantime (the change count moved on), the user's clipboard is left alone.
// A plain value; safe to copy between threads.

#include "Platform/UUID/UUID.h"

#include <cstdint>

namespace orvek {

struct ClipboardLease {
    platform::UUID sessionID; // the session whose prompt may be copied
    std::int64_t changeCount = 0; // the pasteboard's change count when the lease was taken

    // True only for the lease's session, an unchanged change count, and no copy made yet.
    [[nodiscard]] bool mayCopy(
        platform::UUID sessionID, std::int64_t currentChangeCount, bool alreadyCopied) const
    {
        return sessionID == this->sessionID && currentChangeCount == changeCount && !alreadyCopied;
    }

    bool operator==(const ClipboardLease&) const = default;
};

} // namespace orvek
