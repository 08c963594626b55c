/*
 * Applies the front end's setting and shortcut changes to the application model. For grouped
 * options it copies the current set, changes one member and hands the whole set back through the
 * model's setter; a bad value never reaches a setter. Shortcut bindings are left to the shortcut
 * controller, whose refusal text goes into the answer.
 */
#include "OrvekNative/Bridge/FrontEndRequests.h"

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Bridge/ElectronRequest.h"

#include <algorithm>
#include <array>

namespace orvek {

using platform::Json;

namespace {

// The retention periods a user can choose, in days; 0 keeps sessions without expiry.
constexpr std::array<std::int64_t, 6> frontEndRetentionChoices { 1, 3, 7, 14, 30, 0 };

} // namespace

bool applySetting(AppModel& model, const std::string& key, const Json* value)
{
    // A missing value and one of another type both become nothing, so 1 or "true" switches no
    // flag.
    const std::optional<bool> flag = value && value->is_boolean() ? std::optional<bool>(value->get<bool>()) : std::nullopt;
    if (key == "aiCleanup" || key == "aiSummary") {
        if (flag) {
            auto options = model.aiOptions();
            (key == "aiCleanup" ? options.cleanup : options.summary) = *flag;
            // The setter takes the whole set, so the copy carries the other option along
            // unchanged.
            model.setAIOptions(options);
        }
        return true;
    }
    if (key == "automatic" || key == "manual" || key == "gestures") {
        if (flag) {
            auto options = model.options();
            (key == "automatic" ? options.automatic : key == "manual" ? options.manual : options.gestures) = *flag;
            model.setOptions(options);
        }
        return true;
    }
    if (key == "showStrokeNumbers") {
        if (flag) {
            model.setShowStrokeNumbers(*flag);
        }
        return true;
    }
    if (key == "retentionDays") {
        // Wrapped in an ElectronRequest to get the protocol's integer rule: 7.0 counts as 7, 7.5
        // is no integer, and 5 is an integer but not a choice.
        auto days = ElectronRequest(value ? std::optional<Json>(*value) : std::nullopt).integer();
        if (days && std::ranges::find(frontEndRetentionChoices, *days) != frontEndRetentionChoices.end()) {
            model.setRetentionDays(*days);
        }
        return true;
    }
    return false;
}

// The comparison is exact: "Dark" is not a choice.
bool isAppearanceChoice(std::string_view appearance)
{
    return appearance == "dark" || appearance == "light" || appearance == "system";
}

std::optional<Json> replaceShortcut(AppModel& model, const Json& value)
{
    const ElectronRequest request(value);
    auto id = request.string("id");
    if (!id) {
        return std::nullopt;
    }
    std::optional<std::string> refusal;
    if (auto controller = model.shortcutController) {
        refusal = controller->replace(
            *id, request.object(), ShortcutController::Persist::yes, ShortcutController::Restoring::no);
    }
    // The revision moves on whatever the outcome, so the front end reads the bindings again.
    model.shortcutRevision = model.shortcutRevision.get() + 1;
    // Points into `request`, so it is copied into the answer before that object goes out of scope.
    const Json* echo = request.member("request");
    return Json {
        { "request", echo ? *echo : Json(0) },
        { "error", refusal.value_or("") },
    };
}

} // namespace orvek
