#pragma once

// Writes small CAF narration files for tests with libsndfile (the narration recorder's format):
// a sine tone of `seconds` length, 16-bit PCM, one channel. Link libsndfile to use it.

#include "TestSupport/SoundFile.h"

#include <filesystem>

namespace orvek::testing {

inline void writeCafTone(const std::filesystem::path& path, double seconds, int sampleRate = 48000)
{
    writeSoundFile(path, sineTone(seconds, sampleRate, 1, 0.3f), sampleRate, 1, SF_FORMAT_CAF | SF_FORMAT_PCM_16);
}

} // namespace orvek::testing
