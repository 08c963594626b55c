#pragma once

// A web engine that lives in a loadable module, opened when the program first needs web views.
//
// The WebKitGTK back end (Platform/WebKit) ships as the module "libOrvekWebKit.so" in the
// application bundle's "Contents/Frameworks". Only the window mode opens it, so a process that never
// shows a page (the Electron back end, the snapshot render) never maps WebKitGTK and the libraries
// under it (JavaScriptCore, GStreamer, ICU's data, the speech-synthesis voices): about 30 MB of
// resident memory. The module carries its own copies of the few helpers it calls (file URLs, JSON,
// image decoding, script replies), so it needs nothing from the program that opens it.
//
// The module exports two C functions, named below: one makes an engine, owned by the caller; one
// gives the native widget (a GtkWidget) of a view made by the module's engines. A module is never
// closed: WebKitGTK keeps threads and process-wide state that outlive its objects.
//
// Main loop only, like the views.

#include "Platform/Core/Error.h"
#include "Platform/Web/WebView.h"

#include <filesystem>
#include <memory>
#include <string>

namespace orvek::platform::web {

class WebEngineModuleError : public Error {
public:
    WebEngineModuleError(std::filesystem::path path, std::string detail);

    std::filesystem::path path; // for the log
    std::string detail; // the loader's reason, for the log
};

class WebEngineModule {
public:
    static constexpr const char* makeEngineSymbol = "orvekWebEngineModuleMakeEngine";
    static constexpr const char* nativeWidgetSymbol = "orvekWebEngineModuleNativeWidget";
    using MakeEngine = WebEngine* (*)();
    using NativeWidget = void* (*)(WebView*);

    // The WebKitGTK module of the bundle at `bundleURL`: "<bundle>/Contents/Frameworks/libOrvekWebKit.so".
    [[nodiscard]] static std::filesystem::path bundledWebKit(const std::filesystem::path& bundleURL);

    // Opens the module at `path` (the loader keeps one copy per process however often it is
    // opened). Throws WebEngineModuleError when it cannot be opened or lacks an entry point.
    [[nodiscard]] static WebEngineModule open(const std::filesystem::path& path);

    // A new engine of the module.
    [[nodiscard]] std::shared_ptr<WebEngine> makeEngine() const;
    // The native widget of a view made by this module's engines; null for any other view.
    [[nodiscard]] void* nativeWidget(WebView& view) const;

private:
    WebEngineModule(MakeEngine makeEngine, NativeWidget nativeWidget);

    MakeEngine m_makeEngine;
    NativeWidget m_nativeWidget;
};

} // namespace orvek::platform::web
