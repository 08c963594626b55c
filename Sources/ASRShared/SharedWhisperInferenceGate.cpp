#include "ASRShared/SharedWhisperInferenceGate.h"

namespace orvek::SharedWhisperInferenceGate {

std::mutex& lock()
{
    // Never destroyed: recognisers' detached clean-up may still take it while the process exits.
    static auto* mutex = new std::mutex;
    return *mutex;
}

} // namespace orvek::SharedWhisperInferenceGate
