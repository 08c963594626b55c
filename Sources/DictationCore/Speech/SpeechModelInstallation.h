#pragma once

// Writes the on-device speech model folders of this platform into a models folder: the
// recogniser's folder ("parakeet-tdt-0.6b-v3-coreml") describing the PocketSphinx US English
// models under /usr/share/pocketsphinx, and the voice detector's folder
// ("silero-vad-unified-256ms-v6.0.0.mlmodelc") describing the WebRTC voice detector, each as an
// engine.json (Platform/Speech/SpeechEngineDescription.h).
//
// The recogniser's dictionary is the system's cut to the words of its language model
// (Platform/Speech/PocketSphinxVocabulary.h), kept in the recogniser's folder as
// "vocabulary-<fingerprint>.dict" and made again only when the system's files change; when it
// cannot be made (logged), the description names the whole dictionary.
//
// A folder that exists and is not ours (no engine.json of ours: a test fixture, a model someone
// put there) is never touched; one of ours is written again, so the paths stay current. The
// description is written atomically (a temporary file renamed over it). Throws
// std::filesystem::filesystem_error when a folder or file cannot be written. Any thread.

#include <filesystem>
#include <vector>

namespace orvek {

struct SpeechModelInstallation {
    // The folders written (new or ours) and those left alone.
    std::vector<std::filesystem::path> written;
    std::vector<std::filesystem::path> skipped;
};

inline constexpr const char* pocketSphinxModelRoot = "/usr/share/pocketsphinx/model/en-us";

SpeechModelInstallation installSpeechModels(const std::filesystem::path& modelsFolder);

} // namespace orvek
