/*
 * Offers the process's permission store to C callers as plain functions. A caller opens the
 * handle, passes it to the look-up and calls the preflight function it gets back; the remaining
 * functions need no handle. The functions that touch the store run inside frameworkAnswer(), which
 * turns an exception into that function's neutral value. The store is asked again on each call, so
 * no answer is cached here.
 */
#include "Platform/Permissions/PermissionFramework.h"

#include "Platform/Permissions/AccessibilityTrust.h"
#include "Platform/Permissions/PermissionStore.h"

#include <cstring>
#include <string>

namespace orvek::platform {

namespace {

// The address handed out as the database's handle: only its identity counts.
const char permissionFrameworkHandle = 0;

// Runs `body`, answering `neutral` for anything it throws: no failure leaves a C function.
template <typename T, typename Body> T frameworkAnswer(T neutral, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return neutral;
    }
}

struct PermissionService {
    const char* name;
    StoredPermission kind;
};

constexpr PermissionService permissionServices[] {
    { "kTCCServiceMicrophone", StoredPermission::microphone },
    { "kTCCServiceScreenCapture", StoredPermission::screenRecording },
    { "kTCCServiceAccessibility", StoredPermission::accessibility },
    { "kTCCServiceListenEvent", StoredPermission::listenEvent },
    { "kTCCServiceSystemPolicyDocumentsFolder", StoredPermission::documents },
};

// The undecided answer of the database.
constexpr int undecidedAnswer = 2;

} // namespace

// The C functions are defined inside the namespace so they read the layer's names; their C
// linkage makes them the global functions the header declares.

extern "C" void* OrvekPermissionFrameworkOpen(void)
{
    return frameworkAnswer<void*>(nullptr, []() -> void* {
        if (!PermissionStore::process()->contents().databaseAvailable)
            return nullptr;
        // The cast only fits the void* result; the object is const, so a caller may compare the
        // handle but must not write through it.
        return const_cast<char*>(&permissionFrameworkHandle);
    });
}

extern "C" void* OrvekPermissionFrameworkSymbol(void* framework, const char* name)
{
    // The handle check comes first, so the null from a failed open yields null here too.
    if (framework != &permissionFrameworkHandle || !name || std::strcmp(name, "TCCAccessPreflight") != 0)
        return nullptr;
    return reinterpret_cast<void*>(&::OrvekTCCAccessPreflight);
}

extern "C" int OrvekTCCAccessPreflight(const char* service, const void*)
{
    if (!service)
        return undecidedAnswer;
    // The names are compared whole and case-sensitively. The switch for a missing database is not
    // looked at here, only when opening.
    for (const auto& entry : permissionServices) {
        if (std::strcmp(service, entry.name) == 0)
            return frameworkAnswer(undecidedAnswer, [&] { return PermissionStore::process()->record(entry.kind).database; });
    }
    return undecidedAnswer;
}

extern "C" int OrvekAudioAuthorizationStatus(void)
{
    return frameworkAnswer(-1, [] {
        auto status = PermissionStore::process()->record(StoredPermission::microphone).status;
        // The position in this list is the returned number, so the order must stay: "denied"
        // stands at index 2 and gives 2.
        const char* const words[] { "not-determined", "restricted", "denied", "granted" };
        for (int value = 0; value < 4; ++value) {
            if (status == words[value])
                return value;
        }
        return -1;
    });
}

extern "C" bool OrvekScreenCapturePreflight(void)
{
    return frameworkAnswer(false, [] { return PermissionStore::process()->isGranted(StoredPermission::screenRecording); });
}

extern "C" bool OrvekScreenCaptureRequest(void)
{
    return frameworkAnswer(false, [] {
        auto store = PermissionStore::process();
        // Read before asking, since an undelayed script is recorded before request() returns: with
        // database 2 and a script of grant this call gives false and the next preflight true.
        bool granted = store->isGranted(StoredPermission::screenRecording);
        store->request(StoredPermission::screenRecording, {});
        return granted;
    });
}

extern "C" bool OrvekAccessibilityTrusted(void)
{
    return frameworkAnswer(false, [] { return processAccessibilityTrust()->isProcessTrusted(); });
}

extern "C" bool OrvekAccessibilityTrustedPrompting(void)
{
    return frameworkAnswer(false, [] { return processAccessibilityTrust()->isProcessTrustedPrompting(); });
}

} // namespace orvek::platform
