/*
 * Answers the facade's permission, copy and paste requests through the accessibility service and
 * the environment's trust, workspace and accessibility tree objects. The permission, probe and
 * copy-preparation calls are synchronous and run on the caller's thread, while copy and paste are
 * coroutines entered on the main executor. Failures surface differently: the probe describes them
 * in JSON, paste turns them into false, and copy lets exceptions through.
 */
#include "DictationCore/Facade/DictationAPI.h"

#include "DictationCore/Facade/AccessibilityService.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Executors.h"

#include <string>
#include <utility>

namespace orvek {

using platform::Awaitable;

namespace {

const char* const accessibilitySettingsURL = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

// The service's coroutines, keeping the service alive while they run.
Awaitable<std::string> copyKeeping(std::shared_ptr<AccessibilityService> service, bool selectAll)
{
    co_return co_await service->copy(selectAll);
}

// Any exception from the service ends here as false, so the caller learns that the paste failed
// but not why.
Awaitable<bool> pasteKeeping(std::shared_ptr<AccessibilityService> service, std::string text)
{
    try {
        co_await service->paste(std::move(text));
        co_return true;
    } catch (...) {
        co_return false;
    }
}

} // namespace

bool DictationAPI::checkAccessibilityPermission()
{
    return accessibilityService()->environment().trust->isProcessTrusted();
}

bool DictationAPI::requestAccessibilityPermission()
{
    return environment().accessibility.trust->isProcessTrustedPrompting();
}

void DictationAPI::openAccessibilitySettings()
{
    // The result is dropped, so a caller cannot tell whether the settings page opened.
    static_cast<void>(environment().accessibility.workspace->openURL(accessibilitySettingsURL));
}

platform::Json DictationAPI::probeAccessibilityUsability()
{
    const std::int32_t code = environment().accessibility.accessibilityTree->focusedApplicationStatus();
    // noValue counts as usable because the query itself was answered and there was merely nothing
    // to return; only other codes add a diagnostic.
    const bool usable = code == platform::AccessibilityErrorCode::success || code == platform::AccessibilityErrorCode::noValue;
    platform::Json result { { "usable", usable }, { "axError", code } };
    if (!usable)
        result["diagnostic"] = "Accessibility query failed with AXError " + std::to_string(code) + ".";
    return result;
}

void DictationAPI::rememberFrontmostApplicationForCopy()
{
    auto service = accessibilityService();
    auto frontmost = service->environment().workspace->frontmostApplication();
    // With no frontmost application, or with Orvek itself in front, the earlier pid is cleared
    // rather than kept, so a copy target from a previous call does not linger.
    if (!frontmost || AccessibilityService::isOrvekApplication(*frontmost))
        service->setRememberedCopyTargetPid(std::nullopt);
    else
        service->setRememberedCopyTargetPid(frontmost->processIdentifier);
}

void DictationAPI::prepareFrontmostSelectionForCopy()
{
    accessibilityService()->prepareFrontmostSelectionForCopy();
}

Awaitable<std::string> DictationAPI::copy(bool selectAll)
{
    // The service is fetched before the switch to the main executor and passed by value, so the
    // coroutine owns its reference while it runs.
    co_return co_await platform::detail::enterOn<std::string>(
        platform::mainExecutor(), copyKeeping(accessibilityService(), selectAll));
}

Awaitable<bool> DictationAPI::pasteIntoFrontmost(std::string text)
{
    co_return co_await platform::detail::enterOn<bool>(
        platform::mainExecutor(), pasteKeeping(accessibilityService(), std::move(text)));
}

} // namespace orvek
