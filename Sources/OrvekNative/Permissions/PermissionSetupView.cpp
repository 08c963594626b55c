/*
 * Puts the permission web page into the element tree as a hosted view. body() stacks a named
 * foreign surface and a PermissionWebSurfaceView, which creates the coordinator and, given an
 * engine, the web view; later rebuilds reach the coordinator through update(). The placement and
 * the foreign surface use the same surfaceName and must stay in step.
 */
#include "OrvekNative/Permissions/PermissionSetupView.h"

#include "Platform/UI/Panel.h"
#include "Platform/UI/View.h"

#include <string>
#include <utility>

namespace orvek {

namespace {

// Owns the permission page's coordinator and web view while the screen's place lasts, and keeps
// the web view in the live presenter's slot of its panel.
class PermissionWebSurfaceView final : public platform::View {
public:
    PermissionWebSurfaceView(WebSurfaceHost host, const OrvekPermissionWebView& value)
        : View({})
        , m_placement(host.place, std::string(PermissionSetupView::surfaceName))
        , m_coordinator(value.makeCoordinator())
    {
        // Without an engine m_web stays null, and the destructor takes its other branch.
        if (host.engine)
            m_web = value.makeView(m_coordinator, *host.engine);
    }

    ~PermissionWebSurfaceView() override
    {
        // The placement is withdrawn while the web view still exists; dismantling comes after it.
        m_placement.unplace();
        if (m_web)
            OrvekPermissionWebView::dismantleView(*m_web, *m_coordinator);
        else
            m_coordinator->cancelSubscription();
    }

    void update(const OrvekPermissionWebView& value) { value.updateView(*m_coordinator); }

    bool isHitTarget() const override { return false; }

    void viewDidMoveToWindow() override { m_placement.follow(window(), m_web); }

private:
    WebSurfacePlacement m_placement;
    std::shared_ptr<OrvekPermissionWebView::Coordinator> m_coordinator;
    std::shared_ptr<platform::web::WebView> m_web;
};

} // namespace

platform::ui::Element PermissionSetupView::body(WebSurfaceHost host) const
{
    // Copied into both lambdas: the first builds the view, the second updates it. The static_cast
    // holds because the factory beside it makes no other view type.
    const auto value = webView();
    return platform::ui::zstack({
                                    platform::ui::foreignSurface(std::string(surfaceName)),
                                    platform::ui::hostedView(
                                        [host, value] { return std::make_shared<PermissionWebSurfaceView>(host, value); },
                                        [value](platform::View& view) { static_cast<PermissionWebSurfaceView&>(view).update(value); }),
                                })
        .frame(platform::ui::Element::Flexible { 0, platform::ui::infinity, 0, platform::ui::infinity });
}

} // namespace orvek
