#pragma once

// A streaming sample-rate converter for 32-bit float audio (libsoxr, high quality).
//
// One converter serves one stream of one format. It is never told that the input has ended: its
// filter history carries over from one process() call to the next, so successive buffers join
// without seams, and the last few samples of a stream stay inside the converter (the latency of
// the filter). Drop the converter to discard them; make a new one for a new format.
//
// Not thread-safe: one owner, one call at a time. Never used on the real-time audio thread (it
// allocates).

#include "Platform/Core/Error.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvek::platform {

// The converter library refused a format or failed while converting. what() is
// "Sample-rate conversion failed: <the library's text>"; `detail` is the library's text alone.
class SampleRateConverterError : public Error {
public:
    explicit SampleRateConverterError(std::string detail);
    [[nodiscard]] const std::string& detail() const { return m_detail; }

private:
    std::string m_detail;
};

class SampleRateConverter {
public:
    // Throws SampleRateConverterError when the rates or the channel count are not accepted
    // (rates must be finite and positive, at least one channel).
    SampleRateConverter(double inputRate, double outputRate, unsigned channelCount);
    ~SampleRateConverter();
    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    // Converts interleaved input frames and appends the interleaved output frames produced so far
    // to `output`; returns how many frames were appended (possibly none: the converter holds back
    // the start of a stream). `outputCapacityHint` frames are reserved first; when the converter
    // has more to give, the output grows, so no input is ever lost. Throws
    // SampleRateConverterError on a failure of the library.
    std::size_t process(std::span<const float> input, std::vector<float>& output, std::size_t outputCapacityHint);

    [[nodiscard]] double inputRate() const { return m_inputRate; }
    [[nodiscard]] double outputRate() const { return m_outputRate; }
    [[nodiscard]] unsigned channelCount() const { return m_channelCount; }

private:
    struct Handle;

    double m_inputRate;
    double m_outputRate;
    unsigned m_channelCount;
    std::unique_ptr<Handle> m_handle;
};

} // namespace orvek::platform
