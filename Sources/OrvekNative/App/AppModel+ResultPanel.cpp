// The result panel of the window application: sized and revealed by its completion surface,
// closed by its timer, and the session it announces opened in the main window.

#include "OrvekNative/App/AppModel.h"

#include "OrvekNative/Screen/FloatingPanel.h"
#include "OrvekNative/Shell/ThemePreferences.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Core/CancellationError.h"

#include <algorithm>
#include <cmath>

namespace orvek {

void AppModel::fitCompletion(const platform::UUID& sessionID, double height, std::optional<double> width)
{
    if (!std::isfinite(height) || resultSessionID != sessionID || !resultPanel) {
        return;
    }
    auto frame = resultPanel->frame();
    if (width && std::isfinite(*width)) {
        const double fitted = std::clamp(*width, completionMinimumWidth, completionMaximumWidth);
        // Kept centred where it was.
        frame.origin.x += (frame.size.width - fitted) / 2;
        frame.size.width = fitted;
    }
    // The bottom edge stays: the panel grows and shrinks upwards (the origin is its bottom left).
    frame.size.height = std::clamp(height, completionMinimumHeight, completionMaximumHeight);
    resultPanel->setFrame(frame);
    resultPanel->display();
    revealCompletion(sessionID);
}

void AppModel::revealCompletion(const platform::UUID& sessionID)
{
    if (resultSessionID != sessionID || !resultPanel || resultTimer) {
        return;
    }
    // Front without activating the application: the panel is never made key here.
    resultPanel->orderFront();
    resultTimer = platform::Task<void>::spawn(platform::mainExecutor(),
        [weak = weak_from_this(), panel = std::weak_ptr<DrawingPanel>(resultPanel)]() {
            return runResultTimer(weak, panel);
        });
}

platform::Awaitable<void> AppModel::runResultTimer(std::weak_ptr<AppModel> weak, std::weak_ptr<DrawingPanel> panel)
{
    std::shared_ptr<const platform::Clock> clock;
    if (auto model = weak.lock()) {
        clock = model->clock();
    } else {
        co_return;
    }
    try {
        co_await platform::sleep(clock, platform::ClockKind::continuous, completionCloseDelay);
    } catch (const platform::CancellationError&) {
        co_return; // dismissed meanwhile
    }
    auto model = weak.lock();
    auto shown = panel.lock();
    if (model && shown && shown == model->resultPanel) {
        model->dismissResult();
    }
}

void AppModel::openCompletedResult()
{
    if (!resultSessionID) {
        return;
    }
    const auto id = *resultSessionID;
    try {
        if (!m_dependencies.store->contains(id)) {
            return;
        }
    } catch (const std::exception&) {
        return; // the session cannot be confirmed: the notice stays
    }
    selection = id;
    showingSettings = false;
    sidebarOpen = false;
    dismissResult();
    showMainWindow();
}

std::string AppModel::appearancePreference() const
{
    return m_dependencies.preferences->string(ThemePreferences::appearanceKey).value_or("dark");
}

} // namespace orvek
