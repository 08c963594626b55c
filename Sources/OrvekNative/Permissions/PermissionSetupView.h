#pragma once

// The permission setup screen of the main window: its whole content is the permission web page
// (OrvekPermissionWebView) made from the view's own four fields, unchanged; it adds no native
// control. The main window shows it in place of the main view while the legal terms are accepted
// and the permission controller's visible() is true.
//
// body() puts the page in its place: a view there owns the page's coordinator and web view for as
// long as the place lasts (made through the host's engine, put into the live presenter's slot by
// the host, taken down when the place goes); every rebuild hands the current value to the
// coordinator. Without an engine only the coordinator is made (a render without a display).
//
// A value; main loop only.

#include "CaptureCore/Session/CaptureOptions.h"
#include "OrvekNative/Permissions/OrvekPermissionWebView.h"
#include "OrvekNative/Permissions/PermissionController.h"
#include "OrvekNative/Web/ProductWebView.h"
#include "Platform/UI/Element.h"

#include <functional>
#include <memory>
#include <string_view>

namespace orvek {

struct PermissionSetupView {
    // The name of the web surface's place in the view tree.
    static constexpr std::string_view surfaceName = "OrvekPermissionWebView";

    std::shared_ptr<PermissionController> controller;
    CaptureOptions options;
    std::function<void()> onContinue;
    std::function<void()> onRestart;

    // The web view value the screen consists of.
    [[nodiscard]] OrvekPermissionWebView webView() const { return { controller, options, onContinue, onRestart }; }
    // The place of that web surface, filling what the window offers.
    [[nodiscard]] platform::ui::Element body(WebSurfaceHost host = {}) const;
};

} // namespace orvek
