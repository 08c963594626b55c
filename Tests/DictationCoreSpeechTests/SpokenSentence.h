#pragma once

// Speech for the back-end tests: a sentence spoken by espeak-ng (started with posix_spawn and
// waited for by its pid), read back at 16 kHz mono with one second of silence before and after.
// espeak-ng opens a PulseAudio client even when it only writes a file, and libpulse without
// XDG_RUNTIME_DIR makes a pulse-XXXXXXXXXXXX folder in the temporary folder that nothing removes:
// espeak-ng runs with the given folder as its runtime and temporary folder, removed by its owner.

#include "Platform/Speech/RecognitionAudioFile.h"

#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace orvek::testing {

inline constexpr std::int64_t speechRate = 16000;

struct SpokenSentence {
    std::vector<float> samples;
    // Seconds: where the spoken audio lies.
    double speechStart = 0;
    double speechEnd = 0;
};

// Writes `sentence` spoken at `wordsPerMinute` into folder/sentence.wav (espeak-ng's own rate);
// that file.
inline std::filesystem::path writeSpokenSentence(
    const std::string& sentence, const std::filesystem::path& folder, int wordsPerMinute)
{
    const auto wav = folder / "sentence.wav";
    std::vector<std::string> arguments { "espeak-ng", "-v", "en-us", "-s", std::to_string(wordsPerMinute), "-w",
        wav.string(), sentence };
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment { "XDG_RUNTIME_DIR=" + folder.string(), "TMPDIR=" + folder.string() };
    for (char** entry = environ; *entry; ++entry) {
        std::string_view variable(*entry);
        if (!variable.starts_with("XDG_RUNTIME_DIR=") && !variable.starts_with("TMPDIR="))
            environment.emplace_back(variable);
    }
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, argv.data(), envp.data()) != 0)
        throw std::runtime_error("espeak-ng could not be started");
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("espeak-ng failed");
    return wav;
}

inline SpokenSentence speak(const std::string& sentence, const std::filesystem::path& folder)
{
    const auto wav = writeSpokenSentence(sentence, folder, 140);
    auto spoken = platform::readRecognitionAudio(wav);
    SpokenSentence result;
    result.samples.assign(speechRate, 0.0f);
    result.samples.insert(result.samples.end(), spoken.begin(), spoken.end());
    result.samples.resize(result.samples.size() + speechRate, 0.0f);
    result.speechStart = 1.0;
    result.speechEnd = 1.0 + static_cast<double>(spoken.size()) / speechRate;
    return result;
}

} // namespace orvek::testing
