/*
 * Owns one output descriptor and writes whole pieces to it, and can set standard output aside for
 * such an owner.
 */
#include "Platform/Process/DescriptorOutput.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace orvek::platform {

DescriptorOutput::~DescriptorOutput()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

bool DescriptorOutput::writeAll(std::string_view bytes)
{
    while (!bytes.empty()) {
        auto written = ::write(m_descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A partial write leaves the rest in `bytes` for the next round.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::unique_ptr<DescriptorOutput> DescriptorOutput::takeStandardOutput()
{
    // Starting at 3 keeps the duplicate off the standard descriptors, even if one is closed.
    int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) {
        return nullptr;
    }
    while (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0 && errno == EINTR) {
    }
    return std::make_unique<DescriptorOutput>(saved);
}

} // namespace orvek::platform
