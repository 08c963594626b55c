#pragma once

/*
 * The permission model of this process for C callers that are loaded into a host process of their
 * own (the Node module): plain C functions over the process's permission store
 * (PermissionStore::process(), that is "<application-support root>/permissions.json").
 *
 * The private permission database of the platform is opened at run time and its functions are
 * looked up by name; OrvekPermissionFrameworkOpen() stands in for opening it and
 * OrvekPermissionFrameworkSymbol() for the look-up. When the store says the database is missing,
 * opening gives null, as a library that is not installed does. The one function offered is
 * "TCCAccessPreflight" (OrvekTCCAccessPreflight): the store's database answer for a service
 * (0 granted, 1 denied, any other number undecided).
 *
 * Beside it, the public answers: the audio authorisation status (0 not determined, 1 restricted,
 * 2 denied, 3 authorised; -1 for a status word outside those four), the screen-recording
 * preflight and request, and the accessibility trust without and with prompt. A request records
 * the prompt in the store (an undecided kind takes the store's scripted answer) and answers with
 * the grant as it stood when it was asked, as the platform's prompt decides later.
 *
 * Every function answers through its return value and never throws: a failure (a store that
 * cannot be written) is a neutral answer (false, null, -1 or 2). Any thread.
 */

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*OrvekTCCAccessPreflightFunction)(const char* service, const void* options);

/* A handle of the permission database, valid for the process; null when the store says it is missing. */
void* OrvekPermissionFrameworkOpen(void);
/* The database function `name` ("TCCAccessPreflight"), or null for any other name or handle. */
void* OrvekPermissionFrameworkSymbol(void* framework, const char* name);
/* The database answer for "kTCCServiceMicrophone", "kTCCServiceScreenCapture",
 * "kTCCServiceAccessibility", "kTCCServiceListenEvent" or "kTCCServiceSystemPolicyDocumentsFolder";
 * 2 (undecided) for any other service. `options` is ignored. */
int OrvekTCCAccessPreflight(const char* service, const void* options);

int OrvekAudioAuthorizationStatus(void);
bool OrvekScreenCapturePreflight(void);
bool OrvekScreenCaptureRequest(void);
bool OrvekAccessibilityTrusted(void);
bool OrvekAccessibilityTrustedPrompting(void);

#ifdef __cplusplus
}
#endif
