#include "NativePermissionBridge/NativePermissionBridge.h"

#include "NativePermissionBridge/NativePermissionHost.h"
#include "Platform/Async/MainLoop.h"

#include <cassert>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace orvek {

namespace {

using platform::StoredPermission;

// The names of the two permission-change signals.
constexpr const char* accessChanged = "com.apple.tcc.access.changed";
constexpr const char* registryChanged = "com.apple.tcc.registry.changed";
// The bundle identifier of the system settings application.
constexpr const char* systemSettingsIdentifier = "com.apple.systempreferences";

struct HostSlot {
    std::mutex mutex;
    NativePermissionHost host = NativePermissionHost::process();
};

HostSlot& hostSlot()
{
    static HostSlot slot;
    return slot;
}

// The change tokens: used by the one thread that polls QZConsumePermissionChange, reset when a
// host is installed. -1: not registered.
int accessToken = -1;
int registryToken = -1;

// What the permission database offers this process, looked for once.
struct TCCFunctions {
    bool preflight = false;
    bool request = false;
};

const TCCFunctions& GetTCCFunctions()
{
    static std::once_flag once;
    static TCCFunctions table;
    std::call_once(once, [] {
        table = {};
        // Final for the process: a database missing now stays missing, as a library that did not
        // load is never looked up again.
        try {
            if (nativePermissionHost().store->contents().databaseAvailable) {
                table.preflight = true;
                table.request = true;
            }
        } catch (...) {
        }
    });
    return table;
}

// The database's preflight answer for a kind, when the database offers a preflight.
std::optional<int> preflight(StoredPermission kind)
{
    if (!GetTCCFunctions().preflight)
        return std::nullopt;
    return nativePermissionHost().store->record(kind).database;
}

// Runs `body`, answering `neutral` for anything it throws: no failure leaves the bridge.
template <typename T, typename Body> T neutralOnFailure(T neutral, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return neutral;
    }
}

// Whether the name was posted since the last call; registers first when the token is not.
bool consume(int& token, const char* name)
{
    auto store = nativePermissionHost().store;
    if (token < 0) {
        auto registered = store->registerForChanges(name);
        if (!registered) {
            token = -1;
            return false;
        }
        token = *registered;
    }
    return store->checkForChanges(token).value_or(false);
}

void post(QZAccessCompletion completion, void* context, bool granted)
{
    platform::MainLoop::shared().post([completion, context, granted] { completion(context, granted); });
}

} // namespace

NativePermissionHost NativePermissionHost::process()
{
    return { platform::PermissionStore::process(), platform::sharedWorkspace(), nullptr };
}

void installNativePermissionHost(NativePermissionHost host)
{
    auto& slot = hostSlot();
    std::lock_guard lock(slot.mutex);
    slot.host = std::move(host);
    accessToken = -1;
    registryToken = -1;
}

NativePermissionHost nativePermissionHost()
{
    auto& slot = hostSlot();
    std::lock_guard lock(slot.mutex);
    return slot.host;
}

} // namespace orvek

using namespace orvek;

extern "C" const char* QZMicrophoneState(void)
{
    return neutralOnFailure<const char*>("unknown", []() -> const char* {
        if (auto answer = preflight(StoredPermission::microphone)) {
            if (*answer == 0)
                return "granted";
            if (*answer == 1)
                return "denied";
        }
        auto status = nativePermissionHost().store->record(StoredPermission::microphone).status;
        for (const char* word : { "not-determined", "restricted", "denied", "granted" }) {
            if (status == word)
                return word;
        }
        return "unknown";
    });
}

extern "C" bool QZConsumePermissionChange(void)
{
    return neutralOnFailure(false, [] {
        // Both names on every call, so one call consumes the pending signal of both.
        bool access = consume(accessToken, accessChanged);
        bool registry = consume(registryToken, registryChanged);
        return access || registry;
    });
}

extern "C" bool QZDocumentsAccessGranted(void)
{
    return neutralOnFailure(false, [] { return preflight(StoredPermission::documents) == 0; });
}

extern "C" bool QZDocumentsAccessDenied(void)
{
    return neutralOnFailure(false, [] { return preflight(StoredPermission::documents) == 1; });
}

extern "C" void QZRequestDocumentsAccess(QZAccessCompletion completion, void* context)
{
    neutralOnFailure(0, [&] {
        if (!GetTCCFunctions().request) {
            if (completion)
                post(completion, context, false);
            return 0;
        }
        // The store may answer inline; the completion still goes through the main loop.
        nativePermissionHost().store->request(StoredPermission::documents, [completion, context](bool granted) {
            if (completion)
                post(completion, context, granted);
        });
        return 0;
    });
}

extern "C" bool QZLargestWindowBounds(const QZWindowInfo* windows, size_t windowCount, const int32_t* processIDs,
    size_t processCount, QZWindowBounds* result)
{
    if (!result || (windowCount > 0 && !windows) || (processCount > 0 && !processIDs))
        return false;
    std::set<int32_t> owners(processIDs, processIDs + processCount);
    const QZWindowInfo* largest = nullptr;
    double largestArea = 0;
    for (size_t index = 0; index < windowCount; ++index) {
        const auto& window = windows[index];
        if (!window.hasOwnerPID || !owners.contains(window.ownerPID) || window.layer != 0 || !window.hasBounds
            || !(window.width > 0) || !(window.height > 0))
            continue;
        double area = window.width * window.height;
        if (area > largestArea) {
            largest = &window;
            largestArea = area;
        }
    }
    if (!largest)
        return false;
    *result = { largest->x, largest->y, largest->width, largest->height, false };
    return true;
}

extern "C" bool QZApplicationWindowBounds(const char* bundleIdentifier, QZWindowBounds* result)
{
    if (!bundleIdentifier || !result)
        return false;
    return neutralOnFailure(false, [&] {
        auto host = nativePermissionHost();
        const std::string identifier = bundleIdentifier;
        std::vector<int32_t> processes;
        for (const auto& application : host.workspace->runningApplications()) {
            if (!application.isTerminated && application.bundleIdentifier == identifier)
                processes.push_back(application.processIdentifier);
        }
        if (processes.empty() || !host.screen)
            return false;
        auto list = host.screen->onScreenWindows();
        auto screens = host.screen->screens();
        if (!list || screens.empty())
            return false;
        const double mainHeight = screens.front().frame.size.height;
        std::vector<QZWindowInfo> windows;
        for (const auto& window : *list) {
            auto bounds = platform::topLeftRect(window.frame, mainHeight);
            windows.push_back({ window.owningProcessID.has_value(), window.owningProcessID.value_or(0), window.layer, true,
                bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height });
        }
        QZWindowBounds bounds {};
        if (!QZLargestWindowBounds(windows.data(), windows.size(), processes.data(), processes.size(), &bounds))
            return false;
        auto frontmost = host.workspace->frontmostApplication();
        bounds.isFrontmost = frontmost && frontmost->bundleIdentifier == identifier;
        *result = bounds;
        return true;
    });
}

extern "C" bool QZActivateSystemSettings(void)
{
    // The application calls this on the main loop only; a hop from another thread would block it
    // on the main loop, so that is a misuse.
    assert(platform::MainLoop::shared().isCurrent());
    return neutralOnFailure(false, [] {
        auto workspace = nativePermissionHost().workspace;
        bool accepted = false;
        for (const auto& application : workspace->runningApplications()) {
            if (application.isTerminated || application.bundleIdentifier != systemSettingsIdentifier)
                continue;
            accepted = workspace->activate(application.processIdentifier) || accepted;
        }
        return accepted;
    });
}
