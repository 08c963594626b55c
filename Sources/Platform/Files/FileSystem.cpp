/*
 * Carries out file operations with POSIX calls and turns their failures into CocoaError, mostly
 * through fail(), which reads errno. Descriptors have an owner that closes them when an exception
 * passes. Changing operations tell an optional observer before they touch the disk. Larger
 * operations are built from smaller ones: a move between file systems is a copy followed by a
 * removal, and a failed copy is taken back by a removal.
 */
#include "Platform/Files/FileSystem.h"

#include "Platform/Crypto/Sha256.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace orvek::platform::files {

namespace {

// Shared by the whole process; null means that nobody observes. The relaxed order makes only the
// pointer atomic and does not publish other data the observer may need.
std::atomic<ChangeObserver> changeObserver { nullptr };

// Tells the crash tests' observer (if any) about a change about to be made.
void willChange(std::string_view operation, const Path& path)
{
    if (auto observer = changeObserver.load(std::memory_order_relaxed))
        observer(operation, path);
}

// Counted in bytes. With two dots, 16 digits and ".tmp" the longest temporary name is 64 + 2 + 16
// + 4 = 86 bytes.
constexpr std::size_t atomicNamePrefixLength = 64;
constexpr std::size_t atomicSuffixLength = 16; // hexadecimal digits of 8 random bytes

// Must follow the failed call directly, since another library call in between may change errno.
[[noreturn]] void fail(FileAccess access, const Path& path)
{
    throw CocoaError::fromErrno(errno, access, path);
}

// Owns a file descriptor and closes it once.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    // The new descriptor must differ from the one held, which is closed first.
    void reset(int fd)
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }
    // Closes now and reports the result (close can report a delayed write error).
    int close()
    {
        // The member is cleared before the call so that the destructor does not close the number
        // again, when another thread may already have received it for a different file.
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd);
    }

private:
    int m_fd;
};

void writeAll(int fd, std::span<const std::uint8_t> bytes, const Path& path)
{
    // write() may take fewer bytes than offered: if 4 of 10 are taken, the next call starts at
    // offset 4 with 6 left. Empty input makes no call at all.
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t result = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(FileAccess::writing, path);
        }
        // A zero result sets no errno and could repeat forever, so it is reported as an I/O error.
        if (result == 0) {
            throw CocoaError::fromErrno(EIO, FileAccess::writing, path);
        }
        written += static_cast<std::size_t>(result);
    }
}

// Reads what is available into `buffer`, retrying when interrupted; 0 at the end of the file.
std::size_t readSome(int fd, std::span<std::uint8_t> buffer, const Path& path)
{
    // The buffer must not be empty, because a read into no space also returns 0 and would look
    // like the end of the file.
    for (;;) {
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno != EINTR) {
            fail(FileAccess::reading, path);
        }
    }
}

std::string randomSuffix()
{
    // Each thread seeds its own generator, so no lock is needed. The value is not assumed to be
    // unique: the caller opens with O_EXCL and tries another name on a clash.
    thread_local std::mt19937_64 generator(std::random_device {}());
    auto value = generator();
    return hexString(std::span(reinterpret_cast<const std::uint8_t*>(&value), sizeof value));
}

void syncFolder(const Path& folder, const Path& reportedPath)
{
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        fail(FileAccess::writing, reportedPath);
    }
}

enum class Flush { toDevice, no };

// Readers of the path see the old file or the complete new one, because the bytes go to a
// temporary neighbour that rename() puts in place. It must be in the same folder's file system, as
// rename() cannot cross one. The result is a new file with mode 0666 less the umask, not the mode
// of the one it replaces, and a link at the path is itself replaced.
void writeAtomically(const Path& path, std::span<const std::uint8_t> bytes, Flush flush)
{
    // A bare name such as "a.txt" has an empty parent, which syncFolder() could not open.
    Path folder = path.parent_path().empty() ? Path(".") : path.parent_path();
    // A short prefix of the name keeps the temporary name within NAME_MAX for long names.
    std::string base = path.filename().string().substr(0, atomicNamePrefixLength);
    Path temporary;
    Descriptor fd;
    // Only a name clash is retried. The attempts count from 0 and the last one allowed is 17, so
    // at most 18 names are tried.
    for (int attempt = 0; fd.get() < 0; ++attempt) {
        temporary = folder / ("." + base + "." + randomSuffix() + ".tmp");
        fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.get() < 0 && (errno != EEXIST || attempt > 16)) {
            fail(FileAccess::writing, path);
        }
    }
    try {
        writeAll(fd.get(), bytes, path);
        // Flushing comes before the rename, so that after a crash the final name does not lead to
        // content that never reached the device.
        if ((flush == Flush::toDevice && ::fsync(fd.get()) != 0) || fd.close() != 0) {
            fail(FileAccess::writing, path);
        }
        willChange("writeFile.rename", path);
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            fail(FileAccess::writing, path);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The rename is durable only once the folder's entry is on the device.
    if (flush == Flush::toDevice) {
        // The replacement has already happened here, so an error from this step does not mean that
        // the old content is still in place.
        syncFolder(folder, path);
    }
}

// Writes into the file itself, so readers can see partial content. With O_TRUNC the old content is
// gone even when the write fails; with O_EXCL an existing entry, even a dangling link, makes
// open() fail.
void writeDirectly(const Path& path, std::span<const std::uint8_t> bytes, int flags)
{
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666));
    if (fd.get() < 0) {
        fail(FileAccess::writing, path);
    }
    try {
        writeAll(fd.get(), bytes, path);
        if (fd.close() != 0) {
            fail(FileAccess::writing, path);
        }
    } catch (...) {
        // A file this call created exclusively is not left half-written.
        if (flags & O_EXCL) {
            ::unlink(path.c_str());
        }
        throw;
    }
}

// Names of a folder's entries, "." and ".." left out. Reads through a descriptor opened without
// following links so that a folder swapped for a link meanwhile is never entered.
std::vector<std::string> entryNames(int folderFd, const Path& path)
{
    // closedir() closes the descriptor that fdopendir() took, so it gets a duplicate and the
    // caller's stays open. Both share one read position, so a descriptor should be listed only
    // once.
    int copy = ::dup(folderFd);
    if (copy < 0) {
        fail(FileAccess::reading, path);
    }
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        fail(FileAccess::reading, path);
    }
    std::vector<std::string> names;
    // readdir() returns null at the end and on an error alike; only errno separates them, so it is
    // zeroed before each call.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(std::move(name));
        }
        errno = 0;
    }
    // closedir() may overwrite errno, so the value is kept across it and put back for fail().
    int error = errno;
    ::closedir(dir);
    if (error != 0) {
        errno = error;
        fail(FileAccess::reading, path);
    }
    return names;
}

// Removes everything inside the open folder, relative to its descriptor, never following links.
void removeContents(int folderFd, const Path& path)
{
    // The names are collected in full before the first removal, so deleting does not disturb a
    // listing in progress.
    for (const auto& name : entryNames(folderFd, path)) {
        Path child = path / name;
        struct stat info { };
        if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue; // removed by someone else meanwhile
            }
            fail(FileAccess::writing, child);
        }
        if (S_ISDIR(info.st_mode)) {
            // The flags repeat the check at the moment of opening: if a link took the folder's
            // place after fstatat(), openat() fails and the removal does not leave the tree.
            Descriptor childFd(
                ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (childFd.get() < 0) {
                fail(FileAccess::writing, child);
            }
            // Only an empty folder can be unlinked, so its contents go first. Each nested level
            // keeps one more descriptor open meanwhile.
            removeContents(childFd.get(), child);
            if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0) {
                fail(FileAccess::writing, child);
            }
        } else if (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            fail(FileAccess::writing, child);
        }
    }
}

// Carries over the bytes and the permission bits, but not the owner, the times or extended
// attributes.
void copyFile(const Path& from, const Path& to, mode_t mode)
{
    Descriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (source.get() < 0) {
        fail(FileAccess::reading, from);
    }
    // Mode 0600 keeps other users out while the copy is incomplete.
    Descriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.get() < 0) {
        fail(FileAccess::writing, to);
    }
    std::vector<std::uint8_t> buffer(1 << 16);
    while (std::size_t count = readSome(source.get(), buffer, from)) {
        writeAll(target.get(), std::span(buffer.data(), count), to);
    }
    // fchmod() ignores the umask, unlike the mode given to open(), so the exact bits arrive. The
    // mask drops the file type: 0100644 becomes 0644.
    if (::fchmod(target.get(), mode & 07777) != 0 || target.close() != 0) {
        fail(FileAccess::writing, to);
    }
}

// Makes one entry per call and recurses for folders. On a failure it leaves what it has made so
// far; copyItem() clears that away.
void copyTree(const Path& from, const Path& to)
{
    struct stat info { };
    if (::lstat(from.c_str(), &info) != 0) {
        fail(FileAccess::reading, from);
    }
    if (S_ISLNK(info.st_mode)) {
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
        if (length < 0) {
            fail(FileAccess::reading, from);
        }
        // readlink() returns the length and writes no terminator. The text is copied unchanged, so
        // a relative link resolves from its new place.
        target.resize(static_cast<std::size_t>(length));
        if (::symlink(target.c_str(), to.c_str()) != 0) {
            fail(FileAccess::writing, to);
        }
    } else if (S_ISDIR(info.st_mode)) {
        // Created owner-only so the copy can be filled, then given the source's bits.
        if (::mkdir(to.c_str(), 0700) != 0) {
            fail(FileAccess::writing, to);
        }
        Descriptor fd(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) {
            fail(FileAccess::reading, from);
        }
        for (const auto& name : entryNames(fd.get(), from)) {
            copyTree(from / name, to / name);
        }
        if (::chmod(to.c_str(), info.st_mode & 07777) != 0) {
            fail(FileAccess::writing, to);
        }
    } else if (S_ISREG(info.st_mode)) {
        copyFile(from, to, info.st_mode);
    } else {
        // Devices, sockets and pipes have no content to copy.
        throw CocoaError(CocoaError::Code::fileReadUnknown, from);
    }
}

bool isDirectoryFollowingLinks(const Path& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void makeDirectory(const Path& path, std::optional<unsigned> permissions)
{
    willChange("createDirectory", path);
    if (::mkdir(path.c_str(), 0777) != 0) {
        fail(FileAccess::writing, path);
    }
    // mkdir() filters its mode through the umask (0777 with umask 022 gives 0755); the separate
    // chmod sets exactly the bits asked for.
    if (permissions) {
        setPosixPermissions(path, *permissions);
    }
}

} // namespace

void createDirectory(
    const Path& path, IntermediateDirectories intermediates, std::optional<unsigned> posixPermissions)
{
    // In this mode the parent must exist and an existing folder is an error. In the other mode an
    // existing folder is a success and keeps its permissions.
    if (intermediates == IntermediateDirectories::require) {
        makeDirectory(path, posixPermissions);
        return;
    }
    // Made absolute and free of ".." so that climbing by parent_path() visits real levels and ends
    // at the root.
    Path target = standardizedPath(path);
    if (isDirectoryFollowingLinks(target)) {
        return;
    }
    // Create each missing level from the top down.
    std::vector<Path> missing;
    // Climbs until something exists. For "/a/b/c" with only "/a" present, the list becomes
    // "/a/b/c", "/a/b", and the next loop walks it backwards so that parents come first.
    for (Path level = target; !level.empty() && level != level.root_path(); level = level.parent_path()) {
        struct stat info { };
        if (::stat(level.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                throw CocoaError(CocoaError::Code::fileWriteFileExists, level, EEXIST);
            }
            break;
        }
        // Other stat() failures, such as a denied search, land here too; mkdir() then reports the
        // cause.
        missing.push_back(level);
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        willChange("createDirectory", *level);
        if (::mkdir(level->c_str(), 0777) != 0) {
            // Another process may have made the same folder meanwhile; that is fine.
            if (errno == EEXIST && isDirectoryFollowingLinks(*level)) {
                continue;
            }
            fail(FileAccess::writing, *level);
        }
        // Applies to every level made here, before the next is created inside it, so the bits must
        // let the owner write and search.
        if (posixPermissions) {
            setPosixPermissions(*level, *posixPermissions);
        }
    }
}

std::vector<std::uint8_t> readFile(const Path& path)
{
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        fail(FileAccess::reading, path);
    }
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0) {
        fail(FileAccess::reading, path);
    }
    // A folder can be opened for reading, so it is turned away here. EISDIR has no case of its own
    // in the errno table and becomes fileReadUnknown.
    if (S_ISDIR(info.st_mode)) {
        throw CocoaError::fromErrno(EISDIR, FileAccess::reading, path);
    }
    std::vector<std::uint8_t> bytes;
    // The size only sets the reservation. Reading goes on to the real end, which also covers pipes
    // and files that report size 0.
    bytes.reserve(S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0);
    std::uint8_t buffer[1 << 16];
    while (std::size_t count = readSome(fd.get(), buffer, path)) {
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    return bytes;
}

void writeFile(const Path& path, std::span<const std::uint8_t> bytes, WriteOption option)
{
    // The atomic options notify the observer a second time, just before the rename.
    willChange("writeFile", path);
    switch (option) {
    case WriteOption::plain:
        writeDirectly(path, bytes, O_TRUNC);
        return;
    case WriteOption::withoutOverwriting:
        writeDirectly(path, bytes, O_EXCL);
        return;
    case WriteOption::atomic:
        writeAtomically(path, bytes, Flush::toDevice);
        return;
    case WriteOption::atomicUnflushed:
        writeAtomically(path, bytes, Flush::no);
        return;
    }
}

void writeFile(const Path& path, std::string_view bytes, WriteOption option)
{
    writeFile(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), option);
}

void removeItem(const Path& path)
{
    willChange("removeItem", path);
    struct stat info { };
    // lstat() does not follow a link, so the link is removed and its target stays.
    if (::lstat(path.c_str(), &info) != 0) {
        fail(FileAccess::writing, path);
    }
    if (!S_ISDIR(info.st_mode)) {
        if (::unlink(path.c_str()) != 0) {
            fail(FileAccess::writing, path);
        }
        return;
    }
    {
        Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) {
            fail(FileAccess::writing, path);
        }
        removeContents(fd.get(), path);
    }
    if (::rmdir(path.c_str()) != 0) {
        fail(FileAccess::writing, path);
    }
}

void moveItem(const Path& from, const Path& to)
{
    willChange("moveItem", to);
    // The flag makes the test for an existing target and the rename one atomic step.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    }
    if (errno == EINVAL) {
        // The file system cannot refuse replacement itself; check, then rename.
        struct stat info { };
        if (::lstat(to.c_str(), &info) == 0) {
            throw CocoaError::fromErrno(EEXIST, FileAccess::writing, to);
        }
        // If this rename fails, its errno replaces EINVAL, and the checks below work on the new
        // value.
        if (::rename(from.c_str(), to.c_str()) == 0) {
            return;
        }
    }
    if (errno == EXDEV) {
        // A failed copy throws past the removal, so the source is touched only once the copy is
        // complete. The observer hears of the copy and the removal as well as the move.
        copyItem(from, to);
        removeItem(from);
        return;
    }
    fail(FileAccess::writing, errno == EEXIST ? to : from);
}

void replaceItem(const Path& original, const Path& replacement)
{
    willChange("replaceItem", original);
    struct stat info { };
    // rename() would succeed without an original too, so its presence is required first.
    if (::lstat(original.c_str(), &info) != 0) {
        fail(FileAccess::writing, original);
    }
    if (::rename(replacement.c_str(), original.c_str()) != 0) {
        // The original was found just before, so ENOENT is put down to the replacement.
        fail(FileAccess::writing, errno == ENOENT ? replacement : original);
    }
}

void copyItem(const Path& from, const Path& to)
{
    willChange("copyItem", to);
    struct stat info { };
    if (::lstat(from.c_str(), &info) != 0) {
        fail(FileAccess::reading, from);
    }
    // lstat() also finds a dangling link at the destination, which counts as existing.
    if (::lstat(to.c_str(), &info) == 0) {
        throw CocoaError::fromErrno(EEXIST, FileAccess::writing, to);
    }
    try {
        copyTree(from, to);
    } catch (const CocoaError&) {
        // Take back what was made, unless the destination was made by someone else meanwhile.
        if (::lstat(to.c_str(), &info) == 0) {
            try {
                removeItem(to);
            } catch (const CocoaError&) {
            }
        }
        throw;
    }
}

std::vector<Path> contentsOfDirectory(const Path& path)
{
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        fail(FileAccess::reading, path);
    }
    auto names = entryNames(fd.get(), path);
    // readdir() promises no order. Sorting by bytes makes the result repeatable and puts "B"
    // before "a".
    std::sort(names.begin(), names.end());
    std::vector<Path> items;
    items.reserve(names.size());
    for (const auto& name : names) {
        items.push_back(path / name);
    }
    return items;
}

FileAttributes attributesOfItem(const Path& path)
{
    struct statx info { };
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
        fail(FileAccess::reading, path);
    }
    // Sockets, devices and pipes match no branch below and keep the default type.
    FileAttributes attributes;
    if (S_ISREG(info.stx_mode)) {
        attributes.type = ItemType::regular;
    } else if (S_ISDIR(info.stx_mode)) {
        attributes.type = ItemType::directory;
    } else if (S_ISLNK(info.stx_mode)) {
        attributes.type = ItemType::symbolicLink;
    }
    attributes.size = info.stx_size;
    attributes.posixPermissions = info.stx_mode & 07777;
    attributes.systemNumber = static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor));
    attributes.systemFileNumber = info.stx_ino;
    // A double near 1.7e9 seconds moves in steps of about 0.24 microseconds, so the nanoseconds
    // are rounded here, while birthTime keeps them whole.
    attributes.modificationDate = Date::fromTimeIntervalSince1970(
        static_cast<double>(info.stx_mtime.tv_sec) + static_cast<double>(info.stx_mtime.tv_nsec) / 1e9);
    // The kernel reports the birth time only where the file system keeps one.
    if (info.stx_mask & STATX_BTIME) {
        attributes.birthTime = FileTime { info.stx_btime.tv_sec, info.stx_btime.tv_nsec };
    }
    return attributes;
}

bool fileExists(const Path& path)
{
    // stat() follows links, so a dangling link counts as missing, as does a path that may not be
    // searched.
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0;
}

bool isSymbolicLink(const Path& path)
{
    // Throws when there is nothing at the path, unlike fileExists().
    return attributesOfItem(path).type == ItemType::symbolicLink;
}

void setPosixPermissions(const Path& path, unsigned posixPermissions)
{
    willChange("setPosixPermissions", path);
    // chmod() follows links, so for a link the target's bits change.
    if (::chmod(path.c_str(), static_cast<mode_t>(posixPermissions & 07777)) != 0) {
        fail(FileAccess::writing, path);
    }
}

Path standardizedPath(const Path& path)
{
    // Works on the text alone: "/a/link/../b" becomes "/a/b" wherever the link leads.
    // resolvingSymlinksInPath() is the one that consults the disk.
    Path result = std::filesystem::absolute(path).lexically_normal();
    // "/a/b/" normalises to "/a/b/" (an empty last component); the folder's path has none.
    if (!result.has_filename() && result != result.root_path()) {
        result = result.parent_path();
    }
    return result;
}

Path resolvingSymlinksInPath(const Path& path)
{
    // Component by component, as the kernel walks a path: each ".." applies to the parent as
    // already resolved (after the links before it), never to the text as written. Components that
    // do not exist are kept as written; a ".." after them removes them again.
    Path result = std::filesystem::absolute(path).root_path();
    // With "/a/l" linking to "/b/c", the path "/a/l/../x" goes through "/a", "/b/c" and "/b" to
    // "/b/x", where the text alone would give "/a/x".
    for (const Path& component : std::filesystem::absolute(path).relative_path()) {
        if (component.empty() || component == ".") {
            continue;
        }
        if (component == "..") {
            // The parent of the root is the root, so surplus ".." components have no effect.
            result = result.parent_path();
            continue;
        }
        result /= component;
        char resolved[PATH_MAX];
        if (::realpath(result.c_str(), resolved)) {
            result = resolved;
        }
    }
    return result;
}

// Reverses the naming in writeAtomically(), so the two must change together. The result is the
// start of the target's name, cut at 64 bytes for longer names.
std::optional<std::string> atomicWriteTarget(std::string_view name)
{
    constexpr std::string_view suffix = ".tmp";
    // "." + at least one character + "." + the digits + ".tmp"
    if (name.size() < 3 + atomicSuffixLength + suffix.size() || name.front() != '.' || !name.ends_with(suffix))
        return std::nullopt;
    // ".notes.0123456789abcdef.tmp" has the stem "notes.0123456789abcdef", the last 16 characters
    // as digits and "notes" as the target. The length check leaves a stem of at least 18
    // characters, so the subtractions below cannot wrap.
    auto stem = name.substr(1, name.size() - 1 - suffix.size());
    auto digits = stem.substr(stem.size() - atomicSuffixLength);
    auto target = stem.substr(0, stem.size() - atomicSuffixLength - 1);
    if (stem[stem.size() - atomicSuffixLength - 1] != '.' || target.empty() || target.size() > atomicNamePrefixLength
        || !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return std::string(target);
}

void setChangeObserver(ChangeObserver observer)
{
    // Null ends the observation, though a change that has already loaded the old pointer may still
    // call it.
    changeObserver.store(observer, std::memory_order_relaxed);
}

} // namespace orvek::platform::files
