/*
 * Checks analytics events against closed lists of keys and values, and converts them to and from
 * their JSON line. Validation starts with the general size limits, then applies the rule belonging
 * to the event, and both directions go through it: encoding checks before it writes, decoding
 * after it has rebuilt the payload. A payload is therefore held to the same rules whether it was
 * made here or read from outside. Problems with the data come back as an empty optional from
 * encoding and decoding, while writing the bare line may throw.
 */
#include "CaptureCore/Services/AnalyticsPayload.h"

#include "CaptureCore/Services/ShortcutAnalytics.h"
#include "Platform/Json/Json.h"

#include <string_view>

namespace orvek {

namespace {

using Values = std::set<std::string, std::less<>>;

const Values activitySources { "foreground", "interaction", "recording" };
const Values permissions { "microphone", "screenRecording", "accessibility", "inputMonitoring" };
const Values permissionStates { "granted", "not_granted" };
const Values triggers { "automatic", "manual" };
// The first three are required in every setting change. The shortcut keys are optional and
// accepted only for settings whose name starts with "shortcut_".
const Values settingChangeKeys { "setting_name", "previous_value", "new_value", "shortcut_type", "previous_shortcut",
    "new_shortcut" };
const Values shortcutTypes { "single", "double_tap" };

// The value of a key, or the empty text (which no list contains) when it is absent.
std::string_view valueOf(const AnalyticsPayload::Parameters& parameters, const std::string& key)
{
    // The view points into the map's own string, so it is good only while that entry lives
    // unchanged.
    auto found = parameters.find(key);
    return found == parameters.end() ? std::string_view() : std::string_view(found->second);
}

// A name outside the table has no allowed values, so it is refused whatever the value.
bool settingHasValue(std::string_view name, std::string_view value)
{
    const auto& settings = AnalyticsPayload::settings();
    auto setting = settings.find(name);
    return setting != settings.end() && setting->second.contains(value);
}

bool settingsSnapshotIsValid(const AnalyticsPayload::Parameters& parameters)
{
    // Each entry must pass on its own, either as a listed setting or as a shortcut key with a
    // valid shortcut. Nothing asks for a complete set, so a partial or empty snapshot is valid.
    for (const auto& [key, value] : parameters) {
        bool isSetting = settingHasValue(key, value);
        bool isShortcut = ShortcutAnalytics::snapshotKeys().contains(key) && ShortcutAnalytics::isValid(value);
        if (!isSetting && !isShortcut) {
            return false;
        }
    }
    return true;
}

bool settingChangeIsValid(const AnalyticsPayload::Parameters& parameters)
{
    // Unknown keys are refused before anything else is read, so an unexpected parameter cannot
    // ride along with an otherwise valid change.
    for (const auto& entry : parameters) {
        if (!settingChangeKeys.contains(entry.first)) {
            return false;
        }
    }
    if (!parameters.contains("setting_name") || !parameters.contains("previous_value")
        || !parameters.contains("new_value")) {
        return false;
    }
    std::string_view name = valueOf(parameters, "setting_name");
    std::string_view previous = valueOf(parameters, "previous_value");
    std::string_view next = valueOf(parameters, "new_value");
    // The microphone is not in settings() and would fail the lookup below, so it is settled here.
    // Only the change from "system_default" to "selected" passes, and the size test rules out the
    // shortcut keys.
    if (name == "microphone") {
        return previous == "system_default" && next == "selected" && parameters.size() == 3;
    }
    // Both values must belong to the named setting, but they need not differ: "retention_days" may
    // go from "7" to "30", while "7" to "8" is refused.
    if (!settingHasValue(name, previous) || !settingHasValue(name, next)) {
        return false;
    }
    bool isShortcutSetting = name.starts_with("shortcut_");
    // The two shortcuts come as a pair or not at all. One alone fails, and so does a pair on a
    // setting such as "gestures".
    if (parameters.contains("previous_shortcut") || parameters.contains("new_shortcut")) {
        if (!isShortcutSetting || !parameters.contains("previous_shortcut") || !parameters.contains("new_shortcut")
            || !ShortcutAnalytics::isValid(valueOf(parameters, "previous_shortcut"))
            || !ShortcutAnalytics::isValid(valueOf(parameters, "new_shortcut"))) {
            return false;
        }
    }
    if (parameters.contains("shortcut_type")) {
        if (!isShortcutSetting || !shortcutTypes.contains(valueOf(parameters, "shortcut_type"))) {
            return false;
        }
    }
    return true;
}

bool triggerIsValid(const AnalyticsPayload::Parameters& parameters)
{
    // With the size fixed at one, finding an allowed "trigger" value also proves that there is no
    // other key.
    return parameters.empty() || (parameters.size() == 1 && triggers.contains(valueOf(parameters, "trigger")));
}

} // namespace

const std::map<std::string, Values, std::less<>>& AnalyticsPayload::settings()
{
    // Adding a setting or value here widens both what a snapshot and what a setting change may
    // carry.
    static const std::map<std::string, Values, std::less<>> table {
        { "ai_cleanup", { "on", "off" } },
        { "ai_summary", { "on", "off" } },
        { "automatic_capture", { "on", "off" } },
        { "manual_capture", { "on", "off" } },
        { "gestures", { "on", "off" } },
        { "drawing_timestamps", { "on", "off" } },
        { "retention_days", { "0", "1", "3", "7", "14", "30", "other" } },
        { "appearance", { "system", "light", "dark" } },
        { "save_folder", { "default", "custom" } },
        { "shortcut_record", { "default", "custom" } },
        { "shortcut_draw", { "default", "custom" } },
        { "shortcut_capture", { "default", "custom" } },
    };
    return table;
}

const std::set<ProductEvent>& AnalyticsPayload::usageEvents()
{
    static const std::set<ProductEvent> events { ProductEvent::recordingStarted, ProductEvent::recordingStopped,
        ProductEvent::recordingCancelled, ProductEvent::resultCopied, ProductEvent::imagesCopied,
        ProductEvent::sessionDeleted, ProductEvent::screenshotSaved, ProductEvent::annotationSaved,
        ProductEvent::gestureSaved, ProductEvent::settingChanged, ProductEvent::settingsOpened,
        ProductEvent::onboardingCompleted, ProductEvent::permissionResult };
    return events;
}

bool AnalyticsPayload::withinLimits(const Parameters& parameters)
{
    if (parameters.size() > maximumParameters) {
        return false;
    }
    for (const auto& [key, value] : parameters) {
        // These are bytes, not characters: a value of "é" repeated, at two bytes each, reaches the
        // limit after 50.
        if (key.size() > maximumKeyBytes || value.size() > maximumValueBytes) {
            return false;
        }
    }
    return true;
}

bool AnalyticsPayload::isValid() const
{
    if (!withinLimits(parameters)) {
        return false;
    }
    switch (event) {
    // A recording start carries the settings in force, so it follows the same rule as a snapshot.
    case ProductEvent::recordingStarted:
    case ProductEvent::settingsSnapshot:
        return settingsSnapshotIsValid(parameters);
    case ProductEvent::appActive:
        return parameters.size() == 1 && activitySources.contains(valueOf(parameters, "activity_source"));
    case ProductEvent::productActive:
        // Equality with the whole map refuses extra parameters as well as other values.
        return parameters == Parameters { { "feature", "recording" } };
    case ProductEvent::settingChanged:
        return settingChangeIsValid(parameters);
    case ProductEvent::permissionResult:
        return parameters.size() == 2 && permissions.contains(valueOf(parameters, "permission"))
            && permissionStates.contains(valueOf(parameters, "permission_state"));
    case ProductEvent::resultDeliveryFailed:
    case ProductEvent::resultCopied:
        return triggerIsValid(parameters);
    // An event without a case of its own may carry no parameters, so a new event that needs some
    // must be given a case here first.
    default:
        return parameters.empty();
    }
}

std::optional<std::string> AnalyticsPayload::encoded() const
{
    if (!isValid()) {
        return std::nullopt;
    }
    std::string text;
    try {
        // line() throws on text that cannot be written as JSON; the catch turns that into the same
        // empty result as an invalid payload.
        text = line();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (text.size() > maximumLineBytes) {
        return std::nullopt;
    }
    return text;
}

std::string AnalyticsPayload::line() const
{
    // Starting from an explicit object makes an event without parameters write {}, the form
    // decode() insists on.
    platform::Json parameterObject = platform::Json::object();
    for (const auto& [key, value] : parameters) {
        parameterObject[key] = value;
    }
    platform::Json object = platform::Json::object();
    object["event"] = toString(event);
    object["parameters"] = std::move(parameterObject);
    return platform::writeJson(object);
}

std::optional<AnalyticsPayload> AnalyticsPayload::decode(std::string_view bytes)
{
    // Tested before parsing, so oversized input is turned away without the cost of reading it.
    if (bytes.size() > maximumLineBytes) {
        return std::nullopt;
    }
    platform::Json object;
    try {
        object = platform::parseJson(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!object.is_object()) {
        return std::nullopt;
    }
    auto eventMember = object.find("event");
    auto parametersMember = object.find("parameters");
    if (eventMember == object.end() || !eventMember->is_string() || parametersMember == object.end()
        || !parametersMember->is_object()) {
        return std::nullopt;
    }
    auto event = fromString<ProductEvent>(eventMember->get<std::string>());
    if (!event) {
        return std::nullopt;
    }
    AnalyticsPayload payload(*event);
    for (const auto& [key, value] : parametersMember->items()) {
        // Values are not converted: a "retention_days" of 7 is refused, while "7" goes on to
        // validation.
        if (!value.is_string()) {
            return std::nullopt;
        }
        payload.parameters.emplace(key, value.get<std::string>());
    }
    // A well-formed line is not enough: the sender's own check is not relied on, and the event's
    // rules are applied again.
    if (!payload.isValid()) {
        return std::nullopt;
    }
    return payload;
}

std::optional<AnalyticsPayload> AnalyticsPayload::decode(std::span<const std::uint8_t> bytes)
{
    // Looks at the same memory as text without copying. The payload keeps its own strings, so the
    // bytes need to last only for the call.
    return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace orvek
