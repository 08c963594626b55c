#pragma once

// The file operations of the product's storage, on the real file system (POSIX calls).
//
// Every failure throws CocoaError with the code of the errno table (CocoaError::codeForErrno):
// operations that read report read codes (a missing item is 260), operations that change the file
// system report write codes (a missing item or folder is 4, an existing one 516). The error's
// `path` names the item the failing call was about.
//
// Symbolic links: attributesOfItem() and removeItem() never follow a link at the given path or
// inside a removed folder (a link is removed, never its target); copyItem() copies links as links;
// readFile(), writeFile() and fileExists() follow links like ordinary opens.
//
// Functions run on the caller's thread and hold no state; concurrent calls on different paths are
// independent. Nothing here locks a file against other processes.

#include "Platform/Files/CocoaError.h"
#include "Platform/Time/Date.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::platform::files {

using Path = std::filesystem::path;

enum class IntermediateDirectories { create, require };

enum class WriteOption {
    // Open (creating or truncating) and write in place; a reader may see a partial file.
    plain,
    // Write a temporary file in the same folder, flush it to the device, rename it onto the path
    // and flush the folder: a reader sees the old bytes or the new ones, never a mix. When only
    // the final flush of the folder fails, the new file is in place and the error is still thrown.
    atomic,
    // As atomic (temporary file in the same folder, then rename), without flushing the file or the
    // folder to the device: a reader, or a process killed half way, never sees a partly written
    // file, but the newest bytes may be lost when the machine itself goes down. For data written
    // often and cheap to lose (a screen frame every second).
    atomicUnflushed,
    // Create the file; fail with fileWriteFileExists (516) when anything exists at the path.
    withoutOverwriting,
};

enum class ItemType { regular, directory, symbolicLink, other };

// A file-system time stamp in whole seconds and nanoseconds since 1970-01-01 UTC, kept exact.
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    bool operator==(const FileTime&) const = default;
};

// What statx reports about an item (a symbolic link describes the link itself).
struct FileAttributes {
    ItemType type = ItemType::other;
    std::uint64_t size = 0;
    unsigned posixPermissions = 0; // the permission bits, e.g. 0700
    std::uint64_t systemNumber = 0; // the device of the file system holding the item
    std::uint64_t systemFileNumber = 0; // the inode number
    Date modificationDate;
    // When the item was created, where the file system records it (ext4, btrfs, xfs, tmpfs on
    // recent kernels); absent elsewhere. Unlike the inode number, which Linux file systems hand
    // out again as soon as an item is removed, it tells a recreated item from the one it replaced.
    std::optional<FileTime> birthTime;
};

// Creates a folder. With `create`, missing parent folders are made too and an existing folder is
// accepted (then nothing is changed); with `require`, the parent must exist and an existing item
// fails with 516. `posixPermissions`, when given, is applied with chmod to every folder this call
// creates, so the process umask does not narrow it.
void createDirectory(const Path& path, IntermediateDirectories intermediates,
    std::optional<unsigned> posixPermissions = std::nullopt);

// Reads a whole file. A missing file is 260, an unreadable one 257, a folder 256.
[[nodiscard]] std::vector<std::uint8_t> readFile(const Path& path);

// Writes bytes to a file (new files get mode 0666 less the umask). A missing folder is 4.
void writeFile(const Path& path, std::span<const std::uint8_t> bytes, WriteOption option);
void writeFile(const Path& path, std::string_view bytes, WriteOption option);

// Removes an item; a folder with everything inside it. Links are removed, never followed.
// A missing item is 4.
void removeItem(const Path& path);

// Moves or renames an item. Fails with 516 when the destination exists (it is never replaced)
// and 4 when the source is missing. Across file systems the item is copied, then removed.
void moveItem(const Path& from, const Path& to);

// Puts `replacement` in the place of `original` in one step (rename): a reader sees the old item
// or the new one, never neither. The replacement's name is gone afterwards. Fails with 4 when the
// original is missing (nothing is moved then) or the replacement is missing.
void replaceItem(const Path& original, const Path& replacement);

// Copies an item; a folder with everything inside it, links as links, keeping permission bits.
// Fails with 516 when the destination exists and 260 when the source is missing. A copy that
// fails half-way is removed again.
void copyItem(const Path& from, const Path& to);

// The items of a folder (full paths, sorted by name, hidden items included).
// A missing folder is 260.
[[nodiscard]] std::vector<Path> contentsOfDirectory(const Path& path);

// The attributes of the item itself (links are not followed). A missing item is 260.
[[nodiscard]] FileAttributes attributesOfItem(const Path& path);

// Whether an item exists at the path, following links (a dangling link does not count).
[[nodiscard]] bool fileExists(const Path& path);

// Whether the item at the path is a symbolic link. A missing item is 260.
[[nodiscard]] bool isSymbolicLink(const Path& path);

// Sets the permission bits of an item (follows links). A missing item is 4.
void setPosixPermissions(const Path& path, unsigned posixPermissions);

// The path made absolute (against the current folder) with "." and ".." resolved lexically and
// no trailing separator. Links are not consulted.
[[nodiscard]] Path standardizedPath(const Path& path);

// The path made absolute with every symbolic link of its existing part resolved, "." dropped and
// each ".." applied to the parent as resolved so far (as the kernel and realpath() do, so that
// "link/.." is the folder holding the link's target); components that do not exist are kept as
// written. No trailing separator.
[[nodiscard]] Path resolvingSymlinksInPath(const Path& path);

// The name of the file an atomic write was writing when `name` is the name of that write's
// temporary file ("." + the first 64 characters of the file's name + "." + 16 hexadecimal digits
// + ".tmp"): what a process killed during the write left behind. Nothing for any other name.
[[nodiscard]] std::optional<std::string> atomicWriteTarget(std::string_view name);

// For crash tests: a function called before each change these functions make to the file system,
// with the operation's name and path ("writeFile.rename" also comes between an atomic write's
// temporary file and its rename). A test's child process ends itself there to act out a kill at
// that step; an exception thrown there fails the operation before it changed anything. None by
// default; set it while no other thread uses these functions.
using ChangeObserver = void (*)(std::string_view operation, const Path& path);
void setChangeObserver(ChangeObserver observer);

} // namespace orvek::platform::files
