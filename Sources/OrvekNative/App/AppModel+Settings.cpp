// The user's recording settings: persisted at every assignment, reported as one analytics event
// per changed setting, and summarised as the settings snapshot.

#include "CaptureCore/Services/ShortcutAnalytics.h"
#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Shell/ThemePreferences.h"
#include "Platform/Files/FileSystem.h"

#include <array>

namespace orvek {

namespace {

// Applies changes to the recording settings and describes them for analytics. The setters for
// options, stroke numbers and retention keep the old value, assign the new one, notify, persist,
// and report only a real difference, so assigning the same value again still notifies and writes
// but sends no event. Capture and AI options are also handed to the permissions object.
// analyticsSettings() builds the whole snapshot with the same setting names and value conversions
// as the change events.
std::string onOff(bool value)
{
    return value ? "on" : "off";
}

// Stores the JSON form of a setting as data; when encoding fails the previous data stays.
template <class Value>
void storeSettingData(platform::PreferencesStore& preferences, std::string_view key, const Value& value)
{
    std::string json;
    try {
        json = platform::writeJson(toJSON(value));
    } catch (const std::exception&) {
        // The callers have already assigned the member, so only the stored copy lags behind.
        return;
    }
    preferences.setData(key, std::vector<std::uint8_t>(json.begin(), json.end()));
}

} // namespace

// Parameters that do not form a valid payload are dropped silently; the setting itself has been
// changed by then.
void AppModel::trackSettingChange(const AnalyticsPayload::Parameters& parameters)
{
    if (AnalyticsPayload(ProductEvent::settingChanged, parameters).isValid()) {
        track(ProductEvent::settingChanged, parameters);
    }
}

void AppModel::reportSettingChange(const std::string& name, const std::string& previous, const std::string& value)
{
    reportSettingChange(name, previous, value, {});
}

void AppModel::reportSettingChange(const std::string& name, const std::string& previous, const std::string& value,
    const AnalyticsPayload::Parameters& extra)
{
    AnalyticsPayload::Parameters parameters { { "setting_name", name }, { "previous_value", previous },
        { "new_value", value } };
    // Extras are assigned by key, so one named like a standard parameter replaces it.
    for (const auto& [key, extraValue] : extra) {
        parameters[key] = extraValue;
    }
    trackSettingChange(parameters);
}

// The options go first so that the reconciliation after them runs with the current ones. Changes
// to the AI settings come through here as well, although they leave the capture options as they
// were.
void AppModel::handOptionsToPermissions()
{
    permissions->setOptions(m_options);
    permissions->reconcileCompletedSetup();
}

void AppModel::setOptions(CaptureOptions options)
{
    CaptureOptions previous = m_options;
    m_options = options;
    sendChange();
    storeSettingData(*m_dependencies.preferences, captureOptionsKey, options);
    handOptionsToPermissions();
    const std::array<std::tuple<const char*, bool, bool>, 3> switches { {
        { "automatic_capture", previous.automatic, options.automatic },
        { "manual_capture", previous.manual, options.manual },
        { "gestures", previous.gestures, options.gestures },
    } };
    // Each switch is compared on its own: turning automatic capture off and gestures on in one
    // assignment sends two events, and manual capture sends none.
    for (const auto& [name, before, after] : switches) {
        if (before != after) {
            reportSettingChange(name, onOff(before), onOff(after));
        }
    }
}

void AppModel::setAIOptions(AIOptions options)
{
    AIOptions previous = m_aiOptions;
    m_aiOptions = options;
    sendChange();
    storeSettingData(*m_dependencies.preferences, aiOptionsKey, options);
    handOptionsToPermissions();
    if (previous.cleanup != options.cleanup) {
        reportSettingChange("ai_cleanup", onOff(previous.cleanup), onOff(options.cleanup));
    }
    if (previous.summary != options.summary) {
        reportSettingChange("ai_summary", onOff(previous.summary), onOff(options.summary));
    }
}

void AppModel::setShowStrokeNumbers(bool show)
{
    bool previous = m_showStrokeNumbers;
    m_showStrokeNumbers = show;
    sendChange();
    m_dependencies.preferences->setBoolean(showStrokeNumbersKey, show);
    if (previous != show) {
        reportSettingChange("drawing_timestamps", onOff(previous), onOff(show));
    }
}

void AppModel::setRetentionDays(std::int64_t days)
{
    std::int64_t previous = m_retentionDays;
    m_retentionDays = days;
    sendChange();
    m_dependencies.preferences->setInteger(retentionDaysKey, days);
    // Raw days are compared but grouped values are sent: 7 to 10 reports "7" and "other", while 10
    // to 20 reports "other" twice.
    if (previous != days) {
        reportSettingChange("retention_days", analyticsRetention(previous), analyticsRetention(days));
    }
}

// Availability is a state rather than a user's choice here: it is neither persisted nor reported.
void AppModel::setAIAvailable(bool available)
{
    m_aiAvailable = available;
    sendChange();
    handOptionsToPermissions();
}

bool AppModel::setAppearance(std::string_view appearance, bool completeSetup)
{
    ThemePreferences theme(m_dependencies.preferences);
    // Read before save() overwrites it. A refused save returns false with no notification and no
    // event.
    std::string previous = theme.appearance();
    if (!theme.save(appearance, completeSetup)) {
        return false;
    }
    // The preference is read by every view at its rebuild: without a change notification the
    // open windows kept the old scheme until something else changed.
    sendChange();
    if (previous != appearance) {
        reportSettingChange("appearance", previous, std::string(appearance));
    }
    return true;
}

// Only the listed day counts are passed on as numbers; everything else, negative values included,
// becomes "other".
std::string AppModel::analyticsRetention(std::int64_t days)
{
    switch (days) {
    case 0:
    case 1:
    case 3:
    case 7:
    case 14:
    case 30:
        return std::to_string(days);
    default:
        return "other";
    }
}

// Reduces the path to one of two words, so the folder's name never enters the analytics. The
// default is the folder with the application's display name directly inside Documents, and both
// sides are standardized so that different spellings of one path still match.
std::string AppModel::analyticsFolder(const std::filesystem::path& path) const
{
    auto defaultFolder = platform::files::standardizedPath(documentsDirectory / m_dependencies.displayName);
    return platform::files::standardizedPath(path) == defaultFolder ? "default" : "custom";
}

AnalyticsPayload::Parameters AppModel::analyticsSettings() const
{
    AnalyticsPayload::Parameters settings {
        { "ai_cleanup", onOff(m_aiOptions.cleanup) },
        { "ai_summary", onOff(m_aiOptions.summary) },
        { "automatic_capture", onOff(m_options.automatic) },
        { "manual_capture", onOff(m_options.manual) },
        { "gestures", onOff(m_options.gestures) },
        { "drawing_timestamps", onOff(m_showStrokeNumbers) },
        { "retention_days", analyticsRetention(m_retentionDays) },
        { "appearance", ThemePreferences(m_dependencies.preferences).appearance() },
    };
    const auto& store = *m_dependencies.store;
    settings["save_folder"]
        = analyticsFolder(store.exports() ? store.exports()->preferredRoot() : store.root());
    // Adds two entries per shortcut, for example "shortcut_draw" with its classification and
    // "binding_draw" with the identifier of its keys.
    for (std::string_view id : { "record", "draw", "capture" }) {
        std::string name(id);
        settings["shortcut_" + name] = shortcutController->analyticsClassification(id);
        const auto& held = shortcutController->bindings();
        const auto& defaults = ShortcutController::defaults();
        // The binding in force wins, then the default for that id; if neither exists, the empty
        // object is what gets identified.
        platform::Json binding = platform::Json::object();
        if (auto found = held.find(id); found != held.end()) {
            binding = found->second;
        } else if (auto standard = defaults.find(id); standard != defaults.end()) {
            binding = standard->second;
        }
        settings["binding_" + name] = ShortcutAnalytics::identifier(binding);
    }
    return settings;
}

} // namespace orvek
