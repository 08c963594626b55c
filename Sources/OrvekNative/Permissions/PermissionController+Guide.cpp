// The System Settings guide of the permission controller: opening the kind's settings pane, the
// two panels over the settings window, following that window, and closing.

#include "OrvekNative/Permissions/PermissionController.h"

#include "CaptureCore/Permissions/PermissionPolicy.h"
#include "NativePermissionBridge/NativePermissionBridge.h"
#include "OrvekNative/Permissions/PermissionDemos.h"
#include "OrvekNative/Permissions/PermissionDragGuide.h"
#include "OrvekNative/Permissions/PermissionGuideText.h"

#include <cmath>

namespace orvek {

using platform::ScreenRect;

namespace {

PlaneRect guidePlaneRect(const ScreenRect& rect)
{
    return { { rect.origin.x, rect.origin.y }, { rect.size.width, rect.size.height } };
}

ScreenRect guideScreenRect(const PlaneRect& rect)
{
    return { { rect.origin.x, rect.origin.y }, { rect.size.width, rect.size.height } };
}

// The settings window's rectangle when the window list gave one that reads as numbers.
std::optional<ScreenRect> guideWindowListRect(const QZWindowBounds& bounds)
{
    for (double value : { bounds.x, bounds.y, bounds.width, bounds.height }) {
        if (!std::isfinite(value))
            return std::nullopt;
    }
    return ScreenRect { { bounds.x, bounds.y }, { bounds.width, bounds.height } };
}

// Sets the panel's frame and gives its content view the new size (the content fills its panel).
void guideSetFrame(platform::Panel& panel, const ScreenRect& frame)
{
    panel.setFrame(frame);
    if (const auto& content = panel.contentView())
        content->setFrame({ 0, 0, panel.frame().size.width, panel.frame().size.height });
    panel.display();
}

} // namespace

bool PermissionController::openSettings(PermissionKind kind)
{
    if (m_fixture)
        return false;
    if (!m_workspace->openURL(settingsURL(kind))) {
        setError(std::string(PermissionGuideText::settingsUnavailable));
        return false;
    }
    // Refused activation changes nothing: the guide follows the window once it shows.
    static_cast<void>(QZActivateSystemSettings());
    beginGuide(kind, WaitForSettings::no);
    return true;
}

void PermissionController::beginGuide(PermissionKind kind, WaitForSettings wait)
{
    closeGuide();
    m_guideKind = kind;
    // The microphone is switched on in place; its guide never shows the drag demonstration.
    m_dragged = kind == PermissionKind::microphone;
    m_sawSettings = false;
    m_missingSettingsSince = now();
    m_observedSettingsInactive = wait == WaitForSettings::no;
    changed();
    showGuide();
}

std::shared_ptr<FloatingPanel> PermissionController::makeGuidePanel(
    std::string_view identifier, platform::ScreenSize size, int level, bool clickThrough) const
{
    auto panel = std::make_shared<FloatingPanel>(m_windows, ScreenRect { { 0, 0 }, size }, m_clock);
    panel->setIdentifier(std::string(identifier));
    panel->setOpaque(false);
    panel->setFillColor({ 0, 0, 0, 0 });
    panel->setHasShadow(false);
    panel->setHidesOnDeactivate(false);
    panel->setIgnoresMouseEvents(clickThrough);
    panel->setLevel(level);
    panel->setCollectionBehavior(
        platform::PanelCollectionBehavior::canJoinAllSpaces | platform::PanelCollectionBehavior::fullScreenAuxiliary);
    // Placed exactly over the settings window, as a borderless window is, even where that window
    // reaches past the screens.
    panel->setAllowsOffscreenPosition(true);
    return panel;
}

void PermissionController::showGuide()
{
    if (!m_guidePanel) {
        m_guidePanel = makeGuidePanel(guidePanelIdentifier, guidePanelSize, guidePanelLevel, false);
        m_guidePanel->setContentView(PermissionDragGuide::host(shared_from_this(), m_identity, m_stillGuideRow,
            { guidePanelSize.width, guidePanelSize.height }));
    }
    if (!m_dragged && !m_demoPanel) {
        m_demoPanel = makeGuidePanel(demoPanelIdentifier, demoPanelSize, demoPanelLevel, true);
        // The demonstration's loop starts now, with the panel.
        const PermissionDragDemo demo(m_clock, m_identity);
        m_demoPanel->setContentView(platform::ui::ViewHost::create(
            { 0, 0, demoPanelSize.width, demoPanelSize.height }, [demo] { return demo.body(); }));
    }
    m_followTimer = repeatingTimer(followInterval, &PermissionController::followTick);
    positionGuide();
}

void PermissionController::followTick()
{
    positionGuide();
    // Shares lastProbe with the monitor's reopen check; without force, so recent states serve.
    if (m_guideKind && secondsSince(m_lastProbe) >= guideProbeInterval) {
        m_lastProbe = now();
        refresh(Force::no, m_guideKind);
    }
}

void PermissionController::hideGuidePanels()
{
    for (const auto& panel : { m_guidePanel, m_demoPanel }) {
        if (panel && panel->isVisible())
            panel->orderOut();
    }
}

void PermissionController::positionGuide()
{
    if (m_dragInProgress || !m_guidePanel || !m_guideKind)
        return;
    QZWindowBounds bounds {};
    std::optional<ScreenRect> listed;
    if (QZApplicationWindowBounds(settingsIdentifier, &bounds))
        listed = guideWindowListRect(bounds);
    if (!listed) {
        // No settings window: the panels stay where they were until it returns or the guide ends.
        m_observedSettingsInactive = true;
        if (!m_missingSettingsSince)
            m_missingSettingsSince = now();
        double missing = secondsSince(m_missingSettingsSince);
        if ((m_sawSettings && missing > missingAfterSeen) || (!m_sawSettings && missing > missingNeverSeen))
            closeGuide();
        return;
    }

    auto screens = m_windows->layout()->screens();
    const double top = screens.empty() ? 0 : screens.front().frame.maxY();
    const ScreenRect settings = platform::topLeftRect(*listed, top);
    ScreenRect workArea;
    double sharedArea = -1;
    for (const auto& screen : screens) {
        double area = platform::overlapArea(screen.frame, settings);
        if (area > sharedArea) {
            sharedArea = area;
            workArea = screen.visibleFrame;
        }
    }
    const ScreenRect frame = guideScreenRect(PermissionPolicy::guideBounds(guidePlaneRect(settings), guidePlaneRect(workArea)));
    if (m_guidePanel->frame() != frame)
        guideSetFrame(*m_guidePanel, frame);
    m_sawSettings = true;
    m_missingSettingsSince.reset();
    // The demonstration shares the strip's bottom edge and reaches higher.
    const ScreenRect demoFrame { frame.origin, { frame.size.width, frame.size.height + demoExtraHeight } };
    if (m_demoPanel && m_demoPanel->frame() != demoFrame)
        guideSetFrame(*m_demoPanel, demoFrame);

    if (!bounds.isFrontmost) {
        m_observedSettingsInactive = true;
        hideGuidePanels();
        return;
    }
    if (!m_observedSettingsInactive) {
        hideGuidePanels(); // still waiting for the settings to be activated
        return;
    }
    if (!m_guidePanel->isVisible())
        m_guidePanel->orderFront();
    if (!m_dragged && m_demoPanel && !m_demoPanel->isVisible())
        m_demoPanel->orderFront();
}

void PermissionController::closeGuide()
{
    m_dragInProgress = false;
    m_followTimer.cancel();
    m_followTimer = {};
    for (auto* panel : { &m_guidePanel, &m_demoPanel }) {
        if (*panel) {
            (*panel)->orderOut();
            panel->reset();
        }
    }
    m_guideKind.reset();
    changed();
}

void PermissionController::finishDrag(platform::DragOperation operation)
{
    m_dragInProgress = false;
    if (platform::includes(operation, platform::DragOperation::copy)) {
        m_dragged = true;
        changed();
        if (m_demoPanel) {
            m_demoPanel->orderOut();
            m_demoPanel.reset();
        }
    }
    positionGuide();
    if (!m_fixture)
        refresh(Force::yes);
}

} // namespace orvek
