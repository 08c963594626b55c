// The entry points of the WebKitGTK module (Platform/Web/WebEngineModule.h). The module is built
// with hidden visibility: these two are all it exports.

#include "Platform/Web/WebEngineModule.h"
#include "Platform/WebKit/WebKitGtkWebView.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) orvek::platform::web::WebEngine* orvekWebEngineModuleMakeEngine()
{
    return new orvek::platform::webkit::WebKitGtkWebEngine();
}

extern "C" __attribute__((visibility("default"))) void* orvekWebEngineModuleNativeWidget(
    orvek::platform::web::WebView* view)
{
    auto* webKitView = dynamic_cast<orvek::platform::webkit::WebKitGtkWebView*>(view);
    return webKitView ? static_cast<void*>(webKitView->widget()) : nullptr;
}

// The loader calls them through these types.
static_assert(std::is_same_v<decltype(&orvekWebEngineModuleMakeEngine), orvek::platform::web::WebEngineModule::MakeEngine>);
static_assert(
    std::is_same_v<decltype(&orvekWebEngineModuleNativeWidget), orvek::platform::web::WebEngineModule::NativeWidget>);
