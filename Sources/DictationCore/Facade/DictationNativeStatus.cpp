/*
 * Builds JSON objects from session outcomes: the fixed keys go in first, then an optional's key
 * only when it holds a value, so readers test for presence and not for null. VoiceTypingRecorder
 * looks up several of these keys by name; a renamed key would read there as false or missing.
 */
#include "DictationCore/Facade/DictationNativeStatus.h"

namespace orvek {

using platform::Json;

Json DictationNativeStartStatus::dictionary() const
{
    // captureReady repeats started, while processingState depends on two flags: started true with
    // processingReady false gives "preparing", and started false gives "inactive" whatever
    // processingReady holds.
    Json dictionary {
        { "started", started },
        { "startCuePlayed", startCuePlayed },
        { "captureReady", started },
        { "processingReady", processingReady },
        { "processingState", !started ? "inactive" : processingReady ? "ready" : "preparing" },
    };
    if (requestID)
        dictionary["requestID"] = *requestID;
    if (sessionID)
        dictionary["sessionID"] = *sessionID;
    if (readiness)
        dictionary["readiness"] = readiness->dictionary();
    return dictionary;
}

Json DictationNativeStopStatus::dictionary() const
{
    Json dictionary {
        { "text", text },
        { "audioLifecycleSucceeded", audioLifecycleSucceeded },
        { "nativeStopBoundaryOwned", nativeStopBoundaryOwned },
        { "processingSucceeded", processingSucceeded },
    };
    if (processingError)
        dictionary["processingError"] = *processingError;
    return dictionary;
}

Json dictationCaptureStopDictionary(bool stopped, bool nativeStopBoundaryOwned)
{
    return Json {
        { "stopped", stopped },
        { "nativeAudioLifecycle", stopped },
        { "nativeStopBoundaryOwned", nativeStopBoundaryOwned },
    };
}

} // namespace orvek
