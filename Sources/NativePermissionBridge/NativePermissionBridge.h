#pragma once

/*
 * The permission bridge: plain C functions that answer what the application cannot ask the
 * platform layer's C++ interfaces for directly from C callers (the probe helper) and what the
 * permission controller polls: the microphone as the permission database sees it, the Documents
 * folder, a signal that permissions changed, the on-screen geometry of another application's
 * windows, and bringing the system settings forward.
 *
 * Every function answers through its return value and never throws: a failure is a neutral
 * answer (false, no bounds, "unknown"). The answers come from the permission store, the workspace
 * and the window list of the installed host (NativePermissionHost.h).
 *
 * The permission database is looked for once per process, on the first call that needs it, under
 * a one-time guard (a second thread waits): when the store says the database is missing, the
 * preflight and request stay absent for the rest of the process.
 *
 * Executors:
 *  - QZMicrophoneState, QZDocumentsAccessGranted, QZDocumentsAccessDenied, QZLargestWindowBounds:
 *    any thread.
 *  - QZConsumePermissionChange: one thread only (the permission controller's main-loop timer); its
 *    two tokens are process-wide and unlocked.
 *  - QZRequestDocumentsAccess: any thread; the completion runs later, once, on the main loop, never
 *    inside the call.
 *  - QZApplicationWindowBounds, QZActivateSystemSettings: the main loop (activation asserts it in
 *    debug builds: a synchronous hop from another thread would wait on the main loop).
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of a window list (front first), as the window server describes a window. */
typedef struct QZWindowInfo {
    bool hasOwnerPID;
    int32_t ownerPID;
    int32_t layer; /* 0 when the window server gives none */
    bool hasBounds;
    /* Window-list coordinates: points, origin at the top-left corner of the main screen, y down. */
    double x;
    double y;
    double width;
    double height;
} QZWindowInfo;

/* A window's bounds in window-list coordinates; isFrontmost only from QZApplicationWindowBounds. */
typedef struct QZWindowBounds {
    double x;
    double y;
    double width;
    double height;
    bool isFrontmost;
} QZWindowBounds;

typedef void (*QZAccessCompletion)(void* context, bool granted);

/* "granted", "denied", "restricted", "not-determined" or "unknown"; a constant text owned by the
 * bridge, valid for the whole process, never null. The database decides when it answers 0 or 1;
 * the public status is the fallback. */
const char* QZMicrophoneState(void);

/* Whether a permission change was signalled since the previous call (both signals are consumed by
 * every call; a failed registration is retried on the next). */
bool QZConsumePermissionChange(void);

bool QZDocumentsAccessGranted(void);
bool QZDocumentsAccessDenied(void);
/* Asks for the Documents folder; `completion(context, granted)` runs once, later, on the main loop
 * (false when the database is missing). The caller keeps `context` alive until then. */
void QZRequestDocumentsAccess(QZAccessCompletion completion, void* context);

/* The largest layer-0 window of the given processes with a positive size (first listed wins on
 * equal areas) into `result` (isFrontmost false); false when there is none. */
bool QZLargestWindowBounds(const QZWindowInfo* windows, size_t windowCount, const int32_t* processIDs,
    size_t processCount, QZWindowBounds* result);

/* The largest on-screen window of the running applications with this bundle identifier, and
 * whether the frontmost application has exactly this identifier; false when none. */
bool QZApplicationWindowBounds(const char* bundleIdentifier, QZWindowBounds* result);

/* Activates every running instance of the system settings; true when one accepted. */
bool QZActivateSystemSettings(void);

#ifdef __cplusplus
}
#endif
