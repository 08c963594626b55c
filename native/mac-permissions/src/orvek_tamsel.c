/*
 * orvek_tamsel: the Node-API module (version 8) through which the Electron shell reads the
 * microphone, screen-recording and accessibility permission states of the application and asks for
 * screen-recording and accessibility access.
 *
 * The answers come from the permission model linked into the module (PermissionFramework.h): the
 * microphone from the permission database's preflight when the database and its preflight are
 * there (looked up once per process), else from the public audio authorisation status; the other
 * methods make one call each. Every method is synchronous, ignores its arguments and its receiver,
 * and throws nothing. A Node-API call that fails leaves its result NULL, which the method returns:
 * the script then sees undefined.
 *
 * The Node-API functions are resolved from the host process when the module is loaded.
 */

#define NAPI_VERSION 8

#include <node_api.h>
#include <pthread.h>
#include <stddef.h>

#include "Platform/Permissions/PermissionFramework.h"

static pthread_once_t preflightOnce = PTHREAD_ONCE_INIT;
static OrvekTCCAccessPreflightFunction preflightFunction = NULL;

/* Opens the permission database and keeps its preflight, or nothing; for the whole process. */
static void loadPreflight(void)
{
    void* framework = OrvekPermissionFrameworkOpen();
    if (framework)
        preflightFunction = (OrvekTCCAccessPreflightFunction)OrvekPermissionFrameworkSymbol(framework, "TCCAccessPreflight");
}

static const char* microphoneWord(void)
{
    pthread_once(&preflightOnce, loadPreflight);
    if (preflightFunction) {
        int answer = preflightFunction("kTCCServiceMicrophone", NULL);
        if (answer == 0)
            return "granted";
        if (answer == 1)
            return "denied";
    }
    switch (OrvekAudioAuthorizationStatus()) {
    case 0:
        return "not-determined";
    case 1:
        return "restricted";
    case 2:
        return "denied";
    case 3:
        return "granted";
    default:
        return "unknown";
    }
}

static napi_value makeBoolean(napi_env env, bool value)
{
    napi_value result = NULL;
    napi_get_boolean(env, value, &result);
    return result;
}

static napi_value microphoneStatus(napi_env env, napi_callback_info info)
{
    (void)info;
    napi_value result = NULL;
    napi_create_string_utf8(env, microphoneWord(), NAPI_AUTO_LENGTH, &result);
    return result;
}

static napi_value screenStatus(napi_env env, napi_callback_info info)
{
    (void)info;
    return makeBoolean(env, OrvekScreenCapturePreflight());
}

static napi_value requestScreen(napi_env env, napi_callback_info info)
{
    (void)info;
    return makeBoolean(env, OrvekScreenCaptureRequest());
}

static napi_value accessibilityStatus(napi_env env, napi_callback_info info)
{
    (void)info;
    return makeBoolean(env, OrvekAccessibilityTrusted());
}

static napi_value requestAccessibility(napi_env env, napi_callback_info info)
{
    (void)info;
    return makeBoolean(env, OrvekAccessibilityTrustedPrompting());
}

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void)
{
    return NAPI_VERSION;
}

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports)
{
    const napi_property_descriptor methods[] = {
        { "microphoneStatus", NULL, microphoneStatus, NULL, NULL, NULL, napi_default, NULL },
        { "screenStatus", NULL, screenStatus, NULL, NULL, NULL, napi_default, NULL },
        { "requestScreen", NULL, requestScreen, NULL, NULL, NULL, napi_default, NULL },
        { "accessibilityStatus", NULL, accessibilityStatus, NULL, NULL, NULL, napi_default, NULL },
        { "requestAccessibility", NULL, requestAccessibility, NULL, NULL, NULL, napi_default, NULL },
    };
    napi_define_properties(env, exports, sizeof methods / sizeof methods[0], methods);
    return exports;
}
