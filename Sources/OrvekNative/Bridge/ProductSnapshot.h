#pragma once

// The state object every web front end renders: the Electron host sends it as its "snapshot"
// event (adding keys of its own) and the in-window web surfaces receive it with each page.
//
// make() is a pure read of the application model and of its shortcut controller, plus three
// choices of the caller: the session the surface is about, the surface name and the appearance
// word (copied unchanged). It changes nothing and never fails:
//   - the surfaces "copyToast" (4 keys), "sidebarToggle" (3), "captureBeam" (3) and "glow" (4)
//     get short forms that read only their one or two model values; their start times are
//     seconds since 1970 or null;
//   - any other surface, or none, gets the full form of 55 keys. Without a surface its "surface"
//     is "settings", or "result" when a session is given.
// Every key is always present: an absent model value is written as null, "" or [] as its key
// says. Dates are ISO 8601 text in UTC with whole seconds; durations "mm:ss" (Output::timestamp);
// identifiers upper-case UUID text, also as map keys. A failed read of the selected session's
// summary from the store counts as no selection (null).
//
// An unchanged model gives equal objects, and so identical bytes through the canonical writer:
// the hosts detect changes by comparing those bytes.
//
// Main loop only: it reads the model and calls the session store synchronously.

#include "CaptureCore/Session/Session.h"
#include "CaptureCore/Session/SessionSummary.h"
#include "Platform/Json/Json.h"

#include <optional>
#include <string>

namespace orvek {

class AppModel;

namespace ProductSnapshot {

// The version of the legal terms in force, as the front ends show it.
inline constexpr const char* legalVersion = "2026-09-14";
// The developer switches that change the object.
inline constexpr const char* reviewFixtureArgument = "--review-fixture";
inline constexpr const char* glowCompositeArgument = "--snapshot-glow-composite";

[[nodiscard]] platform::Json make(AppModel& model, const std::optional<Session>& session,
    const std::optional<std::string>& surface, const std::string& appearance);

// One session row of the list (9 keys). "keyframes" is the model's reviewed count for the session
// whenever the model holds one, even 0, else the summary's.
[[nodiscard]] platform::Json row(const SessionSummary& summary, const AppModel& model);

} // namespace ProductSnapshot

} // namespace orvek
