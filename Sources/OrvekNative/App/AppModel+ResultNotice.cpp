// The completion notice of a just-stopped recording: the "completion" host event in Electron mode,
// otherwise a hidden floating panel with the front end's "completion" surface that the surface
// sizes and reveals once its content is laid out.

#include "OrvekNative/App/AppModel.h"

#include "OrvekNative/Screen/FloatingPanel.h"

namespace orvek {

void AppModel::showResult(const Session& session)
{
    dismissResult();
    if (electronMode()) {
        resultSessionID = session.id;
        // No notice while the first-run tutorial is still pending; the tutorial shows its own end.
        if (tutorialRequired) {
            return;
        }
        const bool aiIncomplete = session.ai && !session.ai->failures.empty();
        raiseHostEvent("completion",
            platform::Json { { "sessionID", session.id.uuidString() }, { "copied", resultCopied.get() },
                { "aiIncomplete", aiIncomplete } });
        return;
    }

    if (!m_windows) {
        resultSessionID = session.id;
        return;
    }
    auto panel = std::make_shared<DrawingPanel>(
        m_windows, platform::ScreenRect { { 0, 0 }, { completionWidth, completionHeight } });
    panel->setOpaque(false);
    panel->setFillColor(platform::PanelColor { 0, 0, 0, 0 });
    panel->setHasShadow(false);
    panel->setLevel(completionLevel);
    panel->setCollectionBehavior(
        platform::PanelCollectionBehavior::canJoinAllSpaces | platform::PanelCollectionBehavior::fullScreenAuxiliary);
    panel->setHidesOnDeactivate(false);
    panel->setIdentifier(completionIdentifier);
    if (m_dependencies.makeWebSurface) {
        panel->setContentView(
            m_dependencies.makeWebSurface(*this, std::optional<Session>(session), "completion", appearancePreference()));
    }
    // Near the bottom of the screen under the pointer (not of the recorded display).
    if (auto screen = screenUnderPointer(true)) {
        const auto& visible = screen->visibleFrame;
        panel->setFrameOrigin(
            { visible.minX() + visible.size.width / 2 - completionWidth / 2, visible.minY() + 20 });
    }
    // Shown only when the surface reveals it (fitCompletion(), revealCompletion()).
    resultPanel = std::move(panel);
    resultSessionID = session.id;
}

void AppModel::dismissResult()
{
    raiseHostEvent("dismissCompletion");
    resultTimer.cancel();
    resultTimer = {};
    if (auto panel = std::exchange(resultPanel, nullptr)) {
        panel->orderOut();
        panel->close();
    }
    resultSessionID.reset();
}

} // namespace orvek
