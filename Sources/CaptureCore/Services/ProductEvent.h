#pragma once

// The closed set of product analytics events. The raw word of each case is its name on the wire
// (the "event" member of the analytics line); allCases() lists the 27 cases in declaration order.

#include "CaptureCore/AI/AIStage.h"
#include "CaptureCore/Session/Coding.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvek {

enum class ProductEvent {
    firstLaunch,
    consentAccepted,
    appOpened,
    recordingStarted,
    recordingStopped,
    aiCleanup,
    aiSummary,
    appActive,
    productActive,
    settingChanged,
    settingsSnapshot,
    settingsOpened,
    onboardingCompleted,
    permissionResult,
    resultDeliveryFailed,
    recordingCompleted,
    recordingCancelled,
    recordingFailed,
    recordingBlocked,
    resultCopied,
    imagesCopied,
    sessionDeleted,
    screenshotSaved,
    annotationSaved,
    gestureSaved,
    updateRequested,
    updateFailed,
};

[[nodiscard]] std::string toString(ProductEvent event);
template <> [[nodiscard]] std::optional<ProductEvent> fromString<ProductEvent>(std::string_view rawValue);

namespace productEvent {

// The 27 cases in declaration order.
[[nodiscard]] const std::array<ProductEvent, 27>& allCases();

// The analytics event of an AI stage: organize -> aiCleanup, summarize -> aiSummary, none else.
[[nodiscard]] std::optional<ProductEvent> aiCall(AIStage stage);

} // namespace productEvent

} // namespace orvek
