/*
 * Runs the file functions against a real temporary folder and checks both the resulting files and
 * the error code of each failure. Failures surface as CocoaError, whose code depends on the errno
 * and on whether the access was reading or writing, so the same cause can give two codes. Besides
 * results, the tests check what must survive: targets of links, files that were not to be
 * replaced, and folders free of leftover temporaries. Some tests change state of the whole
 * process, such as the umask or the change observer, and put it back before they end.
 */
#include "Platform/Files/FileSystem.h"

#include "TestSupport/ExpectError.h"
#include "TestSupport/FileContents.h"
#include "TestSupport/TemporaryDirectory.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvek::platform;
using namespace orvek::platform::files;
using Code = CocoaError::Code;
using orvek::testing::readText;
using orvek::testing::TemporaryDirectory;

namespace {

// Uses lstat(), so a link reports its own mode. The mask 07777 drops the file type and keeps the
// permission bits together with setuid, setgid and sticky. If lstat() fails, the expectation fails
// and the zeroed struct yields 0.
unsigned modeOf(const Path& path)
{
    struct stat info { };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Sets the process umask for the life of the object.
class ScopedUmask {
public:
    // umask() sets the new mask and returns the former one, so a single call does both.
    explicit ScopedUmask(mode_t mask)
        : m_previous(::umask(mask))
    {
    }
    // The umask belongs to the whole process and would otherwise affect files made by later tests.
    ~ScopedUmask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

class FileSystemTest : public ::testing::Test {
protected:
    TemporaryDirectory temp;
};

} // namespace

TEST(CocoaErrorTest, OneErrnoTableForReadingAndWriting)
{
    struct Case {
        int posixErrno;
        FileAccess access;
        Code code;
    };
    // ENOENT and the permission errors have one code for reading and another for writing. Numbers
    // without a code of their own, here EIO and EISDIR, fall back to the unknown code of their
    // side.
    for (const auto& c : std::vector<Case> {
             { ENOENT, FileAccess::reading, Code::fileReadNoSuchFile },
             { EACCES, FileAccess::reading, Code::fileReadNoPermission },
             { EPERM, FileAccess::reading, Code::fileReadNoPermission },
             { EISDIR, FileAccess::reading, Code::fileReadUnknown },
             { EIO, FileAccess::reading, Code::fileReadUnknown },
             { ENOENT, FileAccess::writing, Code::fileNoSuchFile },
             { EACCES, FileAccess::writing, Code::fileWriteNoPermission },
             { EPERM, FileAccess::writing, Code::fileWriteNoPermission },
             { ENAMETOOLONG, FileAccess::writing, Code::fileWriteInvalidFileName },
             { EEXIST, FileAccess::writing, Code::fileWriteFileExists },
             { ENOSPC, FileAccess::writing, Code::fileWriteOutOfSpace },
             { EROFS, FileAccess::writing, Code::fileWriteVolumeReadOnly },
             { EIO, FileAccess::writing, Code::fileWriteUnknown },
             { EISDIR, FileAccess::writing, Code::fileWriteUnknown },
         }) {
        EXPECT_EQ(CocoaError::codeForErrno(c.posixErrno, c.access), c.code) << c.posixErrno;
    }

    // The numbers are the ones the product records and compares.
    EXPECT_EQ(static_cast<int>(Code::fileNoSuchFile), 4);
    EXPECT_EQ(static_cast<int>(Code::fileReadNoPermission), 257);
    EXPECT_EQ(static_cast<int>(Code::fileReadCorruptFile), 259);
    EXPECT_EQ(static_cast<int>(Code::fileReadNoSuchFile), 260);
    EXPECT_EQ(static_cast<int>(Code::fileWriteUnknown), 512);
    EXPECT_EQ(static_cast<int>(Code::fileWriteNoPermission), 513);
    EXPECT_EQ(static_cast<int>(Code::fileWriteInvalidFileName), 514);
    EXPECT_EQ(static_cast<int>(Code::fileWriteFileExists), 516);

    // Diagnostics stay out of the user-facing text.
    auto error = CocoaError::fromErrno(ENOENT, FileAccess::writing, "/secret/path");
    // ENOENT is looked up on the writing side, hence fileNoSuchFile (4) and not fileReadNoSuchFile
    // (260).
    EXPECT_EQ(error.code, Code::fileNoSuchFile);
    EXPECT_EQ(error.posixErrno, ENOENT);
    EXPECT_EQ(error.path, "/secret/path");
    EXPECT_STREQ(error.what(), "The file doesn’t exist.");
    EXPECT_STREQ(CocoaError(Code::fileReadNoPermission).what(),
        "The file couldn’t be opened because you don’t have permission to view it.");
}

TEST_F(FileSystemTest, CreatesFoldersWithExactPermissions)
{
    // Under this umask mkdir() alone would turn 0755 into 0700, so the test passes only if the
    // requested mode is applied regardless of the umask.
    ScopedUmask umask(077);
    createDirectory(temp / "a/b/c", IntermediateDirectories::create, 0755);
    // Folders created on the way get the requested mode too, not just the last one.
    EXPECT_EQ(modeOf(temp / "a"), 0755u);
    EXPECT_EQ(modeOf(temp / "a/b/c"), 0755u);
    // An existing folder is accepted and left as it is.
    createDirectory(temp / "a/b/c", IntermediateDirectories::create, 0700);
    EXPECT_EQ(modeOf(temp / "a/b/c"), 0755u);

    createDirectory(temp / "a/d", IntermediateDirectories::require, 0700);
    EXPECT_EQ(modeOf(temp / "a/d"), 0700u);
    // With require an existing folder is an error, while create accepted one above.
    EXPECT_THROW_CASE(createDirectory(temp / "a/d", IntermediateDirectories::require), CocoaError, code,
        Code::fileWriteFileExists);
    // require does not make the missing parent "x".
    EXPECT_THROW_CASE(createDirectory(temp / "x/y", IntermediateDirectories::require), CocoaError, code,
        Code::fileNoSuchFile);

    writeFile(temp / "file", "x", WriteOption::plain);
    // create accepts an existing folder but not a file, whether the file is the last component or,
    // as in the next check, stands in the middle of the path.
    EXPECT_THROW_CASE(createDirectory(temp / "file", IntermediateDirectories::create), CocoaError, code,
        Code::fileWriteFileExists);
    EXPECT_THROW_CASE(createDirectory(temp / "file/sub", IntermediateDirectories::create), CocoaError, code,
        Code::fileWriteFileExists);
}

TEST_F(FileSystemTest, WriteOptions)
{
    auto path = temp / "data.json";
    writeFile(path, "first version", WriteOption::atomic);
    // Shorter than the first text, so leftovers of the old content would show up in the
    // comparison.
    writeFile(path, "second", WriteOption::atomic);
    EXPECT_EQ(readText(path), "second");

    // A plain write also has to cut the file: "new" over "second" without truncation would read
    // "newond".
    writeFile(path, "new", WriteOption::plain);
    EXPECT_EQ(readText(path), "new");

    EXPECT_THROW_CASE(writeFile(path, "other", WriteOption::withoutOverwriting), CocoaError, code,
        Code::fileWriteFileExists);
    // The refused write must leave the old content untouched.
    EXPECT_EQ(readText(path), "new");
    // Succeeds because the name is free, and shows that empty content still creates a file.
    writeFile(temp / "fresh", "", WriteOption::withoutOverwriting);
    EXPECT_EQ(readText(temp / "fresh"), "");

    // None of these options creates a missing parent folder.
    for (auto option : { WriteOption::plain, WriteOption::atomic, WriteOption::withoutOverwriting }) {
        EXPECT_THROW_CASE(
            writeFile(temp / "missing/file", "x", option), CocoaError, code, Code::fileNoSuchFile);
    }
    // An atomic write onto a folder fails and leaves no temporary file behind.
    createDirectory(temp / "folder", IntermediateDirectories::require);
    EXPECT_THROW_CASE(
        writeFile(temp / "folder", "x", WriteOption::atomic), CocoaError, code, Code::fileWriteUnknown);
    // The listing is sorted and includes hidden names, so a temporary left behind by the failed
    // write would appear as an extra entry.
    std::vector<Path> expected { temp / "data.json", temp / "folder", temp / "fresh" };
    EXPECT_EQ(contentsOfDirectory(temp.path()), expected);
}

TEST_F(FileSystemTest, UnflushedAtomicWriteReplacesTheFileInOneStep)
{
    auto path = temp / "000001.jpg";
    writeFile(path, "first", WriteOption::atomicUnflushed);
    // A second name for the first file: an in-place write would change what it shows.
    std::filesystem::create_hard_link(path, temp / "earlier");
    writeFile(path, "second frame", WriteOption::atomicUnflushed);
    EXPECT_EQ(readText(path), "second frame");
    // The old content is still there under its second name, so the write made a new file and moved
    // it over the path instead of changing the old one.
    EXPECT_EQ(readText(temp / "earlier"), "first");

    EXPECT_THROW_CASE(
        writeFile(temp / "missing/file", "x", WriteOption::atomicUnflushed), CocoaError, code, Code::fileNoSuchFile);
    createDirectory(temp / "folder", IntermediateDirectories::require);
    EXPECT_THROW_CASE(
        writeFile(temp / "folder", "x", WriteOption::atomicUnflushed), CocoaError, code, Code::fileWriteUnknown);
    std::vector<Path> expected { path, temp / "earlier", temp / "folder" };
    EXPECT_EQ(contentsOfDirectory(temp.path()), expected) << "no temporary file is left behind";
}

TEST_F(FileSystemTest, AtomicWriteReplacesALinkInsteadOfWritingThroughIt)
{
    createDirectory(temp / "outside", IntermediateDirectories::require);
    writeFile(temp / "outside/target", "kept", WriteOption::plain);
    std::filesystem::create_symlink(temp / "outside/target", temp / "link");
    // The rename acts on the name "link" itself, so the link gives way to a regular file and its
    // target is not touched.
    writeFile(temp / "link", "new", WriteOption::atomic);
    EXPECT_FALSE(isSymbolicLink(temp / "link"));
    EXPECT_EQ(readText(temp / "link"), "new");
    EXPECT_EQ(readText(temp / "outside/target"), "kept");
}

// A process killed inside an atomic write leaves its temporary file: atomicWriteTarget() names
// the file being written from that temporary's name (seen through the change observer just before
// the rename), and recognises nothing else.
TEST_F(FileSystemTest, AtomicWriteTemporariesAreRecognisedByName)
{
    // The observer captures nothing, so what it uses needs static storage. Both values are set
    // again at the start, because statics keep their content if the test runs twice in one
    // process.
    static Path folder;
    static std::vector<std::string> targets;
    folder = temp.path();
    targets.clear();
    setChangeObserver([](std::string_view operation, const Path&) {
        // At this moment the temporary is complete but still has its own name. After the rename
        // there would be nothing to find.
        if (operation != "writeFile.rename")
            return;
        // Goes through the whole folder. During the second write marker.json is already there, but
        // a finished file is no temporary and adds nothing.
        for (const auto& item : contentsOfDirectory(folder))
            if (auto target = atomicWriteTarget(item.filename().string()))
                targets.push_back(*target);
    });
    // Longer than the part of a name that a temporary keeps: of these 80 characters the first 64
    // come back.
    const std::string longName(80, 'n');
    writeFile(temp / "marker.json", "new", WriteOption::atomic);
    writeFile(temp / longName, "new", WriteOption::atomic);
    // The observer is shared by the whole process and would go on writing to the list during later
    // tests.
    setChangeObserver(nullptr);
    EXPECT_EQ(targets, (std::vector<std::string> { "marker.json", longName.substr(0, 64) }));

    // Near misses, each breaking one part of the pattern: the plain name, no digits, a "g" among
    // the hex digits, no ".tmp", an empty target, "-" in place of the dot, and text before the
    // leading dot.
    for (const char* other : { "marker.json", ".marker.json.tmp", ".marker.json.0123456789abcdeg.tmp",
             ".marker.json.0123456789abcdef", "..0123456789abcdef.tmp", ".marker.json-0123456789abcdef.tmp",
             "x.marker.json.0123456789abcdef.tmp" }) {
        EXPECT_EQ(atomicWriteTarget(other), std::nullopt) << other;
    }
    // Upper-case digits count as well, and a target may contain dots, since the digits are taken
    // from the end of the name.
    EXPECT_EQ(atomicWriteTarget(".a.b.0123456789ABCDEF.tmp"), "a.b");
}

TEST_F(FileSystemTest, ReadsFilesAndReportsReadCodes)
{
    // The length is given because the text contains a zero byte, at which a plain C string would
    // end after "a".
    std::string binary("a\0b\xFF", 4);
    writeFile(temp / "bin", binary, WriteOption::plain);
    EXPECT_EQ(readText(temp / "bin"), binary);
    std::filesystem::create_symlink(temp / "bin", temp / "link");
    // Reading follows a link to its target, unlike the atomic write, which replaces the link.
    EXPECT_EQ(readText(temp / "link"), binary);

    EXPECT_THROW_CASE(readFile(temp / "missing"), CocoaError, code, Code::fileReadNoSuchFile);
    // A folder can't be read as a file. EISDIR has no read code of its own and becomes
    // fileReadUnknown.
    EXPECT_THROW_CASE(readFile(temp.path()), CocoaError, code, Code::fileReadUnknown);
}

TEST_F(FileSystemTest, RemovesTreesWithoutFollowingLinks)
{
    // Lies outside the tree and is reached through two links. Its file shows whether a removal
    // went through one of them.
    createDirectory(temp / "keep", IntermediateDirectories::require);
    writeFile(temp / "keep/precious", "x", WriteOption::plain);
    createDirectory(temp / "tree/sub", IntermediateDirectories::create);
    writeFile(temp / "tree/sub/file", "x", WriteOption::plain);
    writeFile(temp / "tree/.hidden", "x", WriteOption::plain);
    std::filesystem::create_directory_symlink(temp / "keep", temp / "tree/sub/link");
    std::filesystem::create_directory_symlink(temp / "keep", temp / "toplink");

    // Given a link to a folder, removes the link and leaves the folder with its content.
    removeItem(temp / "toplink");
    EXPECT_TRUE(fileExists(temp / "keep/precious"));
    // Takes the hidden file and the inner link along with the tree, but nothing behind that link.
    removeItem(temp / "tree");
    EXPECT_FALSE(fileExists(temp / "tree"));
    EXPECT_TRUE(fileExists(temp / "keep/precious"));

    // Removing counts as writing, so a missing item gives fileNoSuchFile and not the read code.
    EXPECT_THROW_CASE(removeItem(temp / "tree"), CocoaError, code, Code::fileNoSuchFile);
}

TEST_F(FileSystemTest, MovesWithoutReplacing)
{
    writeFile(temp / "a", "A", WriteOption::plain);
    writeFile(temp / "b", "B", WriteOption::plain);
    // A plain POSIX rename would silently replace "b", so both files are read afterwards to show
    // that neither changed.
    EXPECT_THROW_CASE(moveItem(temp / "a", temp / "b"), CocoaError, code, Code::fileWriteFileExists);
    EXPECT_EQ(readText(temp / "a"), "A");
    EXPECT_EQ(readText(temp / "b"), "B");

    moveItem(temp / "a", temp / "c");
    EXPECT_FALSE(fileExists(temp / "a"));
    EXPECT_EQ(readText(temp / "c"), "A");
    EXPECT_THROW_CASE(moveItem(temp / "a", temp / "d"), CocoaError, code, Code::fileNoSuchFile);
}

TEST_F(FileSystemTest, ReplacesAnExistingItemOnly)
{
    writeFile(temp / "old", "old", WriteOption::plain);
    writeFile(temp / "new", "new", WriteOption::plain);
    // The item to be replaced comes first, the replacement second. The replacement is moved, so
    // its old name is gone afterwards.
    replaceItem(temp / "old", temp / "new");
    EXPECT_EQ(readText(temp / "old"), "new");
    EXPECT_FALSE(fileExists(temp / "new"));

    writeFile(temp / "new", "new", WriteOption::plain);
    // With nothing to replace the call fails instead of acting as a move, and the replacement
    // stays where it was.
    EXPECT_THROW_CASE(replaceItem(temp / "missing", temp / "new"), CocoaError, code, Code::fileNoSuchFile);
    EXPECT_TRUE(fileExists(temp / "new"));
    EXPECT_FALSE(fileExists(temp / "missing"));
    // A missing replacement must be noticed before the existing item is lost.
    EXPECT_THROW_CASE(replaceItem(temp / "old", temp / "gone"), CocoaError, code, Code::fileNoSuchFile);
    EXPECT_EQ(readText(temp / "old"), "new");
}

TEST_F(FileSystemTest, CopiesTreesWithLinksAndPermissions)
{
    createDirectory(temp / "src/sub", IntermediateDirectories::create, 0750);
    writeFile(temp / "src/sub/file", "content", WriteOption::plain);
    setPosixPermissions(temp / "src/sub/file", 0640);
    // The link text is relative to the link's own folder. Copied as it stands, it leads to the
    // file inside the copy.
    std::filesystem::create_symlink("sub/file", temp / "src/link");

    copyItem(temp / "src", temp / "dst");
    EXPECT_EQ(readText(temp / "dst/sub/file"), "content");
    EXPECT_EQ(modeOf(temp / "dst/sub/file"), 0640u);
    EXPECT_EQ(modeOf(temp / "dst/sub"), 0750u);
    // The link is copied as a link and not turned into a second copy of the file.
    EXPECT_TRUE(isSymbolicLink(temp / "dst/link"));
    EXPECT_EQ(std::filesystem::read_symlink(temp / "dst/link"), "sub/file");

    // An existing destination is refused, not merged or replaced.
    EXPECT_THROW_CASE(copyItem(temp / "src", temp / "dst"), CocoaError, code, Code::fileWriteFileExists);
    // A missing source is a failure to read and so has the read code, although copying also
    // writes.
    EXPECT_THROW_CASE(copyItem(temp / "nothing", temp / "x"), CocoaError, code, Code::fileReadNoSuchFile);
    EXPECT_FALSE(fileExists(temp / "x"));
}

TEST_F(FileSystemTest, ListsAndDescribesItems)
{
    writeFile(temp / "b", "12345", WriteOption::plain);
    writeFile(temp / ".a", "", WriteOption::plain);
    createDirectory(temp / "c", IntermediateDirectories::require, 0700);
    std::filesystem::create_symlink(temp / "c", temp / "d");
    std::filesystem::create_symlink(temp / "gone", temp / "dangling");

    // Sorted by name, with the hidden file and the link to nowhere included but without "." and
    // "..".
    std::vector<Path> expected { temp / ".a", temp / "b", temp / "c", temp / "d", temp / "dangling" };
    EXPECT_EQ(contentsOfDirectory(temp.path()), expected);
    EXPECT_THROW_CASE(contentsOfDirectory(temp / "missing"), CocoaError, code, Code::fileReadNoSuchFile);
    // Listing a regular file fails with an error that has no read code of its own.
    EXPECT_THROW_CASE(contentsOfDirectory(temp / "b"), CocoaError, code, Code::fileReadUnknown);

    auto file = attributesOfItem(temp / "b");
    EXPECT_EQ(file.type, ItemType::regular);
    EXPECT_EQ(file.size, 5u);
    // A direct stat() call gives the device and inode numbers to compare with, independent of the
    // function under test.
    struct stat info { };
    ASSERT_EQ(::stat((temp / "c").c_str(), &info), 0);
    auto folder = attributesOfItem(temp / "c");
    EXPECT_EQ(folder.type, ItemType::directory);
    EXPECT_EQ(folder.posixPermissions, 0700u);
    EXPECT_EQ(folder.systemNumber, static_cast<std::uint64_t>(info.st_dev));
    EXPECT_EQ(folder.systemFileNumber, static_cast<std::uint64_t>(info.st_ino));
    // The margin of 60 seconds allows for a slow run while still catching a wrong epoch or unit.
    EXPECT_NEAR(file.modificationDate.timeIntervalSince1970(), static_cast<double>(::time(nullptr)), 60);

    // A link describes itself, not its target.
    EXPECT_EQ(attributesOfItem(temp / "d").type, ItemType::symbolicLink);
    EXPECT_NE(attributesOfItem(temp / "d").systemFileNumber, folder.systemFileNumber);
    EXPECT_TRUE(isSymbolicLink(temp / "dangling"));
    EXPECT_FALSE(isSymbolicLink(temp / "c"));
    // A missing item throws instead of answering false, so false means that there is an item and
    // it is no link.
    EXPECT_THROW_CASE(isSymbolicLink(temp / "missing"), CocoaError, code, Code::fileReadNoSuchFile);
    EXPECT_THROW_CASE(attributesOfItem(temp / "missing"), CocoaError, code, Code::fileReadNoSuchFile);

    // fileExists() follows links: "d" leads to a folder and counts as existing, while "dangling"
    // does not, though isSymbolicLink() finds it.
    EXPECT_TRUE(fileExists(temp / "d"));
    EXPECT_FALSE(fileExists(temp / "dangling"));
}

TEST_F(FileSystemTest, BirthTimeTellsARecreatedFolderFromTheOldOne)
{
    createDirectory(temp / "f", IntermediateDirectories::require);
    auto first = attributesOfItem(temp / "f");
    if (!first.birthTime) {
        GTEST_SKIP() << "the file system keeps no birth time";
    }
    EXPECT_NEAR(static_cast<double>(first.birthTime->seconds), static_cast<double>(::time(nullptr)), 60);
    // Reading again without recreating the folder must give the same time, or a difference would
    // prove nothing.
    EXPECT_EQ(attributesOfItem(temp / "f").birthTime, first.birthTime);
    // The inode number is usually handed out again at once. Birth times come from the kernel's
    // coarse clock, which moves every few milliseconds: recreate until it has moved, so that the
    // recreated folder then differs from the old one although it may have the same number.
    FileAttributes second;
    // The limit keeps the loop from running forever. If the clock has not moved by then, the last
    // expectation fails.
    for (int attempt = 0; attempt < 1'000'000; ++attempt) {
        removeItem(temp / "f");
        createDirectory(temp / "f", IntermediateDirectories::require);
        second = attributesOfItem(temp / "f");
        // Fatal, because the next line reads the value of the optional.
        ASSERT_TRUE(second.birthTime);
        if (*second.birthTime != *first.birthTime) {
            break;
        }
    }
    EXPECT_NE(*second.birthTime, *first.birthTime);
}

TEST_F(FileSystemTest, StandardizesAndResolvesPaths)
{
    // "a/.." cancels out, "." and the trailing slash are dropped. The path need not exist.
    EXPECT_EQ(standardizedPath("/tmp/a/../b/./c/"), Path("/tmp/b/c"));
    EXPECT_EQ(standardizedPath("/"), Path("/"));
    // A relative path is completed from the current folder.
    EXPECT_EQ(standardizedPath("rel"), std::filesystem::current_path() / "rel");

    createDirectory(temp / "real/inner", IntermediateDirectories::create);
    std::filesystem::create_directory_symlink(temp / "real", temp / "alias");
    EXPECT_EQ(resolvingSymlinksInPath(temp / "alias/inner"), temp / "real/inner");
    // Components that do not exist are kept as written.
    EXPECT_EQ(resolvingSymlinksInPath(temp / "alias/missing/x/.."), temp / "real/missing");
    EXPECT_EQ(resolvingSymlinksInPath(temp / "real"), temp / "real");
    // ".." after a link applies to the link's target, as the system resolves it.
    EXPECT_EQ(resolvingSymlinksInPath(temp / "alias/inner/../../x"), temp / "x");
    std::filesystem::create_directory_symlink(temp / "real/inner", temp / "deep");
    // "deep" leads to real/inner, whose parent is real. Cancelling "deep/.." as text would give
    // temp/file instead.
    EXPECT_EQ(resolvingSymlinksInPath(temp / "deep/../file"), temp / "real/file");
    // A missing name and the ".." after it cancel out, and links that follow are still resolved.
    EXPECT_EQ(resolvingSymlinksInPath(temp / "missing/../deep"), temp / "real/inner");
}

TEST_F(FileSystemTest, PermissionFailuresUseTheirCodes)
{
    // An unreadable file and a read-only folder holding a file, reachable by other users.
    setPosixPermissions(temp.path(), 0711);
    writeFile(temp / "secret", "x", WriteOption::plain);
    // The mode is taken away after writing, since the file has to be filled first.
    setPosixPermissions(temp / "secret", 0);
    createDirectory(temp / "locked", IntermediateDirectories::require);
    // Created before the folder becomes read-only, as a new entry would be refused afterwards.
    writeFile(temp / "locked/file", "x", WriteOption::plain);
    setPosixPermissions(temp / "locked", 0555);

    // Permission bits do not bind the superuser, so the checks run in a child process that gives
    // up its rights when it has them. It exits with the number of the first check that failed.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because a process that has given up the superuser's id may no
        // longer change its group. Exit code 100 lies outside the check numbers 1 to 5.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(100);
        }
        // Success and foreign exceptions both come back as fileWriteUnknown. No check below
        // expects that code, so either one counts as a failure.
        auto codeOf = [](auto&& operation) {
            try {
                operation();
            } catch (const CocoaError& error) {
                return error.code;
            } catch (...) {
            }
            return Code::fileWriteUnknown;
        };
        // The folder mode 0711 lets another user pass through to "secret" and "locked" but not
        // list the folder, which the last check relies on.
        const std::vector<std::pair<std::function<void()>, Code>> checks {
            { [&] { (void)readFile(temp / "secret"); }, Code::fileReadNoPermission },
            { [&] { writeFile(temp / "locked/new", "x", WriteOption::atomic); },
                Code::fileWriteNoPermission },
            { [&] { createDirectory(temp / "locked/d", IntermediateDirectories::require); },
                Code::fileWriteNoPermission },
            { [&] { removeItem(temp / "locked/file"); }, Code::fileWriteNoPermission },
            { [&] { (void)contentsOfDirectory(temp.path()); }, Code::fileReadNoPermission },
        };
        // The child leaves through _exit(), which skips destructors and exit handlers. Otherwise
        // its copy of the fixture could remove the folder that the parent still uses. Numbers
        // start at 1 because 0 means that all checks passed.
        for (std::size_t i = 0; i < checks.size(); ++i) {
            if (codeOf(checks[i].first) != checks[i].second) {
                ::_exit(static_cast<int>(i + 1));
            }
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Fatal, since the exit status has a meaning only if the child ended by itself and not by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed";
    // Checked in the parent: the refused removal must have left the file in place.
    EXPECT_TRUE(fileExists(temp / "locked/file"));
}

TEST_F(FileSystemTest, SetsPermissions)
{
    writeFile(temp / "db", "", WriteOption::plain);
    setPosixPermissions(temp / "db", 0600);
    EXPECT_EQ(modeOf(temp / "db"), 0600u);
    // Changing permissions counts as writing, hence fileNoSuchFile for a missing item.
    EXPECT_THROW_CASE(setPosixPermissions(temp / "none", 0600), CocoaError, code, Code::fileNoSuchFile);
}
