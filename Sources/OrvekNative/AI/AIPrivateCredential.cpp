/*
 * Reads the developer's bearer token from a private file. token() opens the file, checks the open
 * descriptor, reads it once and only then parses it; a failure at any step gives the same empty
 * answer.
 */
#include "OrvekNative/AI/AIPrivateCredential.h"

#include "Platform/Json/JsonCoding.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/TextCharacters.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvek {

namespace {

// Closes the descriptor on every path.
struct Descriptor {
    // A negative value marks a failed open and is not closed.
    int fd;
    ~Descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

bool hasWhitespace(std::string_view text)
{
    for (char32_t scalar : platform::scalars(text)) {
        if (platform::isWhitespaceOrNewline(scalar)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::filesystem::path> AIPrivateCredential::defaultURL(const platform::UserDirectories& directories)
{
    auto data = directories.applicationSupportDirectory();
    if (!data) {
        return std::nullopt;
    }
    return *data / "Orvek" / "PrivateAI.json";
}

std::optional<std::string> AIPrivateCredential::token(std::string_view endpoint, const std::filesystem::path& at)
{
    // Non-blocking, so that a FIFO put in the file's place cannot hang the open; O_NOFOLLOW makes
    // the open fail on a symbolic link.
    Descriptor file { ::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC) };
    if (file.fd < 0) {
        return std::nullopt;
    }
    struct stat status {};
    // Checked on the descriptor, not the path, so the file examined is the file read even if the
    // path is replaced meanwhile. Mode 0600 passes, since 0600 & 077 is 0; mode 0640 leaves 040
    // and is refused.
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid()
        || (status.st_mode & 077) != 0 || status.st_size < 1
        || static_cast<std::size_t>(status.st_size) > maximumFileBytes) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    ssize_t count;
    // Only an interrupted read is repeated. A short read, as when the file shrank after fstat, is
    // refused, not continued.
    do {
        count = ::read(file.fd, bytes.data(), bytes.size());
    } while (count < 0 && errno == EINTR);
    if (count != static_cast<ssize_t>(bytes.size())) {
        return std::nullopt;
    }
    try {
        platform::Json json = platform::parseJson(bytes);
        auto fileEndpoint = platform::decodeField<std::string>(json, "endpoint");
        auto accessToken = platform::decodeField<std::string>(json, "accessToken");
        // The endpoints must match byte for byte; a trailing slash on one side alone refuses the
        // token.
        if (fileEndpoint != endpoint || accessToken.size() < minimumTokenBytes || hasWhitespace(accessToken)) {
            return std::nullopt;
        }
        return accessToken;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace orvek
