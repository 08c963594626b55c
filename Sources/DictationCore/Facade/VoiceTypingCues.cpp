/*
 * Resolves the cue sound paths once per process; start() and stop() build on directory(), whose
 * cached folder comes from the main bundle.
 */
#include "DictationCore/Facade/VoiceTypingCues.h"

namespace orvek {

std::filesystem::path VoiceTypingCues::directory(const platform::Bundle& bundle)
{
    return bundle.resourceFolder().value_or(bundle.bundleURL()) / "Sounds";
}

const std::filesystem::path& VoiceTypingCues::directory()
{
    // C++ initialises a local static once even when first calls race.
    static const auto folder = directory(platform::Bundle::main());
    return folder;
}

const std::filesystem::path& VoiceTypingCues::start()
{
    static const auto url = directory() / "dictation_start.caf";
    return url;
}

const std::filesystem::path& VoiceTypingCues::stop()
{
    static const auto url = directory() / "dictation_stop.caf";
    return url;
}

} // namespace orvek
