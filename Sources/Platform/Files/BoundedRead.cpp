/*
 * Reads a small file whole through one descriptor. Type, size and bytes come from the same open
 * file, so replacing the path meanwhile cannot mix two files, and a failed open, check or read
 * gives an empty optional without a reason.
 */
#include "Platform/Files/BoundedRead.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvek::platform::files {

std::optional<std::string> readBoundedFile(const std::filesystem::path& path, std::size_t limit)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> result;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<std::size_t>(status.st_size) <= limit) {
        // One byte more than the size, so that a file that grew since fstat is noticed.
        std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
        std::size_t done = 0;
        bool failed = false;
        while (done < bytes.size()) {
            ssize_t count = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                failed = true;
            }
            if (count <= 0) {
                break;
            }
            done += static_cast<std::size_t>(count);
        }
        // For a size of 10 the buffer has 11 bytes: 11 read means the file grew and nothing is
        // returned, while 7 means it shrank and those 7 are the result.
        if (!failed && done <= static_cast<std::size_t>(status.st_size)) {
            bytes.resize(done);
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

} // namespace orvek::platform::files
