#pragma once

// The analytics path of Electron mode: events go to the front end, which records them. The bridge
// itself (context fields, installation identifier, its queue of 128 entries) belongs to the
// front-end bridge; this is the interface product analytics calls. Main loop only.

#include "CaptureCore/Services/AnalyticsPayload.h"

namespace orvek {

class ElectronAnalyticsBridge {
public:
    virtual ~ElectronAnalyticsBridge() = default;

    // Hands one payload to the front end; drops an invalid one; never reports a failure.
    virtual void send(const AnalyticsPayload& payload) = 0;
};

} // namespace orvek
