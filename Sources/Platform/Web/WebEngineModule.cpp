/*
 * Loads a web engine library at run time, resolves its two C entry points and keeps them as plain
 * function pointers, through which engines and native widgets are then obtained.
 */
#include "Platform/Web/WebEngineModule.h"

#include <dlfcn.h>

namespace orvek::platform::web {

WebEngineModuleError::WebEngineModuleError(std::filesystem::path path, std::string detail)
    : Error("The web view module could not be loaded.")
    , path(std::move(path))
    , detail(std::move(detail))
{
}

std::filesystem::path WebEngineModule::bundledWebKit(const std::filesystem::path& bundleURL)
{
    // Only composes the path; a missing file shows up later, as the exception from open().
    return bundleURL / "Contents" / "Frameworks" / "libOrvekWebKit.so";
}

WebEngineModule::WebEngineModule(MakeEngine makeEngine, NativeWidget nativeWidget)
    : m_makeEngine(makeEngine)
    , m_nativeWidget(nativeWidget)
{
}

WebEngineModule WebEngineModule::open(const std::filesystem::path& path)
{
    // An absolute path, so that the loader never searches its library folders for a name.
    const auto absolute = std::filesystem::absolute(path);
    // Local: the module's symbols serve only the two entry points looked up here.
    void* handle = ::dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror() may return null, from which a std::string must not be built.
        const char* reason = ::dlerror();
        throw WebEngineModuleError(absolute, reason ? reason : "unknown loader error");
    }
    auto makeEngine = reinterpret_cast<MakeEngine>(::dlsym(handle, makeEngineSymbol));
    auto nativeWidget = reinterpret_cast<NativeWidget>(::dlsym(handle, nativeWidgetSymbol));
    if (!makeEngine || !nativeWidget) {
        ::dlclose(handle);
        throw WebEngineModuleError(absolute, "the module has no web engine entry points");
    }
    // The handle is dropped without dlclose(), so the two pointers stay valid in every copy of the
    // object.
    return WebEngineModule(makeEngine, nativeWidget);
}

std::shared_ptr<WebEngine> WebEngineModule::makeEngine() const
{
    // The shared pointer frees the engine with plain delete, so the module must allocate it with
    // new.
    return std::shared_ptr<WebEngine>(m_makeEngine());
}

void* WebEngineModule::nativeWidget(WebView& view) const
{
    return m_nativeWidget(&view);
}

} // namespace orvek::platform::web
