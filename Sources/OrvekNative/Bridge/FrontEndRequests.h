#pragma once

// What both front-end hosts (the Electron host and the in-window web surfaces) do for the same
// request, on the application model, so the two never drift apart.
//
// applySetting(): one "setting" key other than "appearance": "aiCleanup" and "aiSummary" replace
// one AI option, "automatic", "manual" and "gestures" one capture switch, "showStrokeNumbers" the
// stroke numbers (each a boolean), and "retentionDays" the retention (an integer by the protocol's
// integer rule, one of 1, 3, 7, 14, 30 or 0). A value of the wrong type or outside the accepted set
// changes nothing; the answer is false only for a key outside these.
//
// isAppearanceChoice(): whether a text is one of the appearances a user can choose.
//
// replaceShortcut(): a "shortcut" request: without a string "id" nothing happens and nothing is
// answered; else the binding goes to the shortcut controller (persisted, not restoring), the
// model's shortcut revision grows whatever the outcome, and the answer is the detail of the
// "shortcut-result" event: {"request": the request's "request" member, else 0; "error": the
// controller's refusal, else ""}.
//
// Main loop, like the model.

#include "Platform/Json/Json.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvek {

class AppModel;

[[nodiscard]] bool applySetting(AppModel& model, const std::string& key, const platform::Json* value);
[[nodiscard]] bool isAppearanceChoice(std::string_view appearance);
[[nodiscard]] std::optional<platform::Json> replaceShortcut(AppModel& model, const platform::Json& value);

} // namespace orvek
