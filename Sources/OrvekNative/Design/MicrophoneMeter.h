#pragma once

// The live microphone level of a recording (0 to 1), shown by the HUD and sent to the front end as
// meter events. Observable on its own: assigning level notifies the meter's observers, not the
// app model's. Main loop only.

#include "OrvekNative/App/Published.h"

namespace orvek {

class MicrophoneMeter {
public:
    MicrophoneMeter() = default;
    MicrophoneMeter(const MicrophoneMeter&) = delete;
    MicrophoneMeter& operator=(const MicrophoneMeter&) = delete;

    void addObserver(std::function<void()> observer) { m_changes.addObserver(std::move(observer)); }

private:
    ChangeNotifier m_changes; // declared before level, which refers to it

public:
    Published<float> level { m_changes, 0.0F };
};

} // namespace orvek
