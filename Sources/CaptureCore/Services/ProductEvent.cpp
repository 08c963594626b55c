/*
 * Maps product events to their wire names and back through a single table. toString uses the
 * event's numeric value as an index into it, fromString searches its names, and allCases copies
 * its first column. The three agree only while the rows follow the declaration order of the enum.
 */
#include "CaptureCore/Services/ProductEvent.h"

#include <utility>

namespace orvek {

namespace {

// Row i must hold the case whose value is i. If two rows were swapped, toString would give each of
// those events the other's name while fromString still read the names correctly. A new case needs
// its row at the matching position and a larger size here and in allCases.
constexpr std::array<std::pair<ProductEvent, std::string_view>, 27> names { {
    { ProductEvent::firstLaunch, "first_launch" },
    { ProductEvent::consentAccepted, "consent_accepted" },
    { ProductEvent::appOpened, "app_opened" },
    { ProductEvent::recordingStarted, "recording_started" },
    { ProductEvent::recordingStopped, "recording_stopped" },
    { ProductEvent::aiCleanup, "ai_cleanup" },
    { ProductEvent::aiSummary, "ai_summary" },
    { ProductEvent::appActive, "app_active" },
    { ProductEvent::productActive, "product_active" },
    { ProductEvent::settingChanged, "setting_changed" },
    { ProductEvent::settingsSnapshot, "settings_snapshot" },
    { ProductEvent::settingsOpened, "settings_opened" },
    { ProductEvent::onboardingCompleted, "onboarding_completed" },
    { ProductEvent::permissionResult, "permission_result" },
    { ProductEvent::resultDeliveryFailed, "result_delivery_failed" },
    { ProductEvent::recordingCompleted, "recording_completed" },
    { ProductEvent::recordingCancelled, "recording_cancelled" },
    { ProductEvent::recordingFailed, "recording_failed" },
    { ProductEvent::recordingBlocked, "recording_blocked" },
    { ProductEvent::resultCopied, "result_copied" },
    { ProductEvent::imagesCopied, "images_copied" },
    { ProductEvent::sessionDeleted, "session_deleted" },
    { ProductEvent::screenshotSaved, "screenshot_saved" },
    { ProductEvent::annotationSaved, "annotation_saved" },
    { ProductEvent::gestureSaved, "gesture_saved" },
    { ProductEvent::updateRequested, "update_requested" },
    { ProductEvent::updateFailed, "update_failed" },
} };

} // namespace

std::string toString(ProductEvent event)
{
    // The index is not checked, so the event must be a declared case, from firstLaunch at 0 to
    // updateFailed at 26.
    return std::string(names[static_cast<std::size_t>(event)].second);
}

template <> std::optional<ProductEvent> fromString<ProductEvent>(std::string_view rawValue)
{
    for (const auto& [event, name] : names) {
        if (name == rawValue) {
            return event;
        }
    }
    return std::nullopt;
}

namespace productEvent {

const std::array<ProductEvent, 27>& allCases()
{
    // Filled on the first call and kept for the life of the program, so callers may hold on to the
    // returned reference.
    static const std::array<ProductEvent, 27> cases = [] {
        std::array<ProductEvent, 27> result {};
        for (std::size_t i = 0; i < names.size(); ++i) {
            result[i] = names[i].first;
        }
        return result;
    }();
    return cases;
}

std::optional<ProductEvent> aiCall(AIStage stage)
{
    // There is no default label, so a compiler can warn when AIStage gains a case; an unlisted
    // stage falls through to no event.
    switch (stage) {
    case AIStage::organize:
        return ProductEvent::aiCleanup;
    case AIStage::summarize:
        return ProductEvent::aiSummary;
    case AIStage::locate:
    case AIStage::verify:
        break;
    }
    return std::nullopt;
}

} // namespace productEvent

} // namespace orvek
