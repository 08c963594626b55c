#pragma once

// Reads a whole audio file as recognition input: 16 kHz mono 32-bit float.
//
// The file comes from outside the process: it is read with bounded memory (at most
// maximumRecognitionFileBytes, and the decoder's own sample limit), decoded with libsndfile (CAF,
// WAV, AIFF ...), mixed down to one channel by the mean of its channels and converted to 16 kHz
// (libsoxr). The converter's filter delay is flushed, so the result holds the file's whole length
// at the new rate.
//
// Throws TransducerEngineError(unreadableAudioFile) when the file is missing, unreadable or too
// large, AudioDecodeError when its content cannot be decoded, SampleRateConverterError when the
// conversion fails. Pure function of the file; any thread.

#include <cstddef>
#include <filesystem>
#include <vector>

namespace orvek::platform {

// 256 MiB: far beyond a narration recording at 16 kHz, which the decoder limits anyway.
inline constexpr std::size_t maximumRecognitionFileBytes = std::size_t { 256 } << 20;

[[nodiscard]] std::vector<float> readRecognitionAudio(const std::filesystem::path& file);

} // namespace orvek::platform
