/*
 * Wires a ShortcutController to models that a test can drive from one side and inspect from the
 * other. A test sets trust or preferences, calls make, then starts the controller itself;
 * callbacks append to the harness's lists in the order they arrive. The callbacks and the
 * notification centre are reached through plain pointers into the harness, so the harness must
 * outlive every controller it makes and must stay at the same address.
 */
#pragma once

// A shortcut controller on the platform models: a hot-key centre, an event-tap hub, event
// monitors, a workspace, a scripted accessibility trust, its own notification centre and memory
// preferences, under virtual time, with every callback recorded.

#include "OrvekNative/Shortcuts/ShortcutController.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Events/EventMonitorsModel.h"
#include "Platform/Events/EventTapHubModel.h"
#include "Platform/Events/HotKeyCenterModel.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/Workspace/WorkspaceModel.h"

#include <memory>
#include <string>
#include <vector>

namespace orvek {

struct ShortcutControllerHarness {
    // Trusted: both monitors can be created.
    explicit ShortcutControllerHarness(bool trusted = true) { trust->setTrusted(trusted); }

    // Returns a controller that has not been started, leaving time to adjust the models. Calling
    // it again gives another controller on the same models and lists, so saved preferences carry
    // over.
    std::shared_ptr<ShortcutController> make()
    {
        auto controller = ShortcutController::create(preferences, {},
            { hotKeys, eventTaps, trust, scheduler.clock(), &notifications, eventMonitors, workspace });
        // The callbacks are in place before the caller can start the controller, so notices raised
        // while saved bindings are restored are recorded too.
        controller->trigger = [this](const std::string& id) { triggers.push_back(id); };
        controller->drawPhase
            = [this](ModifierGestureDecision::Output output) { drawPhases.push_back(toString(output)); };
        controller->notify = [this](const std::string& message) { notices.push_back(message); };
        controller->analyticsChanged
            = [this](const std::string& id, const std::string& oldClassification,
                  const std::string& newClassification, const std::string& type,
                  const std::string& oldDescription, const std::string& newDescription) {
                  // One row per call, in parameter order, so tests can compare whole rows.
                  analytics.push_back(
                      { id, oldClassification, newClassification, type, oldDescription, newDescription });
              };
        return controller;
    }

    // Declared first and therefore destroyed last, after the models and lists below it.
    platform::TestScheduler scheduler;
    std::shared_ptr<platform::HotKeyCenterModel> hotKeys = std::make_shared<platform::HotKeyCenterModel>();
    std::shared_ptr<platform::EventTapHubModel> eventTaps = std::make_shared<platform::EventTapHubModel>();
    std::shared_ptr<platform::AccessibilityTrustModel> trust
        = std::make_shared<platform::AccessibilityTrustModel>();
    std::shared_ptr<platform::EventMonitorsModel> eventMonitors = std::make_shared<platform::EventMonitorsModel>();
    std::shared_ptr<platform::WorkspaceModel> workspace = std::make_shared<platform::WorkspaceModel>();
    // Held by value and passed to controllers by address, unlike the shared models.
    platform::NotificationCenter notifications;
    std::shared_ptr<platform::MemoryPreferences> preferences
        = std::make_shared<platform::MemoryPreferences>();

    // The harness does not empty these lists; a test that checks a second phase clears them
    // itself.
    std::vector<std::string> triggers;
    std::vector<std::string> drawPhases;
    std::vector<std::string> notices;
    std::vector<std::vector<std::string>> analytics;
};

// Comparing parsed values keeps line breaks and spacing in the raw strings from affecting a test.
inline platform::Json shortcutJson(const char* text)
{
    return platform::parseJson(text);
}

} // namespace orvek
