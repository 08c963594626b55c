#pragma once

// The file errors of the product, with Foundation's Cocoa error codes.
//
// The storage code of the product throws and inspects these codes (4 no such file, 257 no read
// permission, 259 corrupt file, 260 no such file on read, 512 failed write, 513 no write
// permission, 514 invalid file name, 516 file exists). File operations turn an errno into a code
// through one table, codeForErrno(), which distinguishes reading from writing as Foundation does;
// besides the codes above it yields 256 (other read failure), 258 (read: name too long), 263
// (file too large), 640 (out of space) and 642 (read-only volume).
//
// `code` is the case to branch on. `path` and `posixErrno` are diagnostics (empty and 0 when the
// error was raised by product logic rather than by the file system) and never part of what(),
// which is Foundation's description of the code without a file name ("The file doesn’t exist.").

#include "Platform/Core/Error.h"

#include <filesystem>
#include <string>

namespace orvek::platform {

// Whether a failed operation was reading or writing; it chooses the code for an errno.
enum class FileAccess { reading, writing };

class CocoaError : public Error {
public:
    enum class Code : int {
        fileNoSuchFile = 4,
        fileReadUnknown = 256,
        fileReadNoPermission = 257,
        fileReadInvalidFileName = 258,
        fileReadCorruptFile = 259,
        fileReadNoSuchFile = 260,
        fileReadTooLarge = 263,
        fileWriteUnknown = 512,
        fileWriteNoPermission = 513,
        fileWriteInvalidFileName = 514,
        fileWriteFileExists = 516,
        fileWriteOutOfSpace = 640,
        fileWriteVolumeReadOnly = 642,
        coderInvalidValue = 4866, // a value that cannot be turned into the asked form
    };

    // The error domain every CocoaError belongs to, as recorded in failure records.
    static constexpr const char* domain = "NSCocoaErrorDomain";

    explicit CocoaError(Code code, std::filesystem::path path = {}, int posixErrno = 0);

    // The error of a failed file-system call: the code from the errno table, with both diagnostics.
    [[nodiscard]] static CocoaError fromErrno(int posixErrno, FileAccess access, std::filesystem::path path);

    // The errno table.
    [[nodiscard]] static Code codeForErrno(int posixErrno, FileAccess access);

    // Foundation's description of a code, without a file name.
    [[nodiscard]] static std::string description(Code code);

    Code code;
    std::filesystem::path path;
    int posixErrno = 0;
};

} // namespace orvek::platform
