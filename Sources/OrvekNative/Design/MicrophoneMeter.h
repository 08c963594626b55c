#pragma once

// The live microphone level of a recording (0 to 1), shown by the HUD and sent to the front end as
// meter events. Observed on its own: assigning level notifies the level's observers, not the app
// model's. Main loop only.

#include "Platform/UI/Published.h"

namespace orvek {

struct MicrophoneMeter {
    platform::ui::Published<float> level { 0.0F };
};

} // namespace orvek
