#pragma once

// An output descriptor owned by this object (closed with it) that takes whole pieces of bytes.
//
// writeAll() finishes partial writes and retries after EINTR; any other error ends the write and
// is reported as false (what was written stays written). A closed reading end answers EPIPE, not a
// signal, once the process ignores SIGPIPE. One writer at a time.

#include <memory>
#include <string_view>

namespace orvek::platform {

class DescriptorOutput {
public:
    // Takes ownership of `descriptor`.
    explicit DescriptorOutput(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~DescriptorOutput();
    DescriptorOutput(const DescriptorOutput&) = delete;
    DescriptorOutput& operator=(const DescriptorOutput&) = delete;

    [[nodiscard]] bool writeAll(std::string_view bytes);

    // Keeps standard output for the caller and sends everything else the process prints there to
    // standard error: descriptor 1 is duplicated (close-on-exec) into the returned output, then
    // made a copy of descriptor 2. Nothing when the duplicate cannot be made (descriptor 1 is
    // left as it was).
    [[nodiscard]] static std::unique_ptr<DescriptorOutput> takeStandardOutput();

private:
    int m_descriptor;
};

} // namespace orvek::platform
