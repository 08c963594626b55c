/*
 * Maps failures to Cocoa error codes and codes to texts. A failed system call enters through
 * fromErrno(), which picks the code from the errno and the kind of access; the constructor then
 * derives the message from the code alone, so the path and the errno stay separate fields.
 */
#include "Platform/Files/CocoaError.h"

#include <cerrno>

namespace orvek::platform {

// The arguments in the initializers are the parameters, not the members of the same names, so
// description(code) does not read a member before it is set.
CocoaError::CocoaError(Code code, std::filesystem::path path, int posixErrno)
    : Error(description(code))
    , code(code)
    , path(std::move(path))
    , posixErrno(posixErrno)
{
}

CocoaError CocoaError::fromErrno(int posixErrno, FileAccess access, std::filesystem::path path)
{
    return CocoaError(codeForErrno(posixErrno, access), std::move(path), posixErrno);
}

CocoaError::Code CocoaError::codeForErrno(int posixErrno, FileAccess access)
{
    // The same errno gives different codes by access: ENOENT is 260 here and 4 when writing.
    if (access == FileAccess::reading) {
        switch (posixErrno) {
        case ENOENT:
            return Code::fileReadNoSuchFile;
        case EPERM:
        case EACCES:
            return Code::fileReadNoPermission;
        case ENAMETOOLONG:
            return Code::fileReadInvalidFileName;
        case EFBIG:
            return Code::fileReadTooLarge;
        // An errno that belongs to writing, such as ENOSPC or EEXIST, also ends here as 256.
        default:
            return Code::fileReadUnknown;
        }
    }
    switch (posixErrno) {
    case ENOENT:
        return Code::fileNoSuchFile;
    case EPERM:
    case EACCES:
        return Code::fileWriteNoPermission;
    case ENAMETOOLONG:
        return Code::fileWriteInvalidFileName;
    case EEXIST:
        return Code::fileWriteFileExists;
    // A full device and an exhausted quota share one code; posixErrno still tells them apart.
    case ENOSPC:
    case EDQUOT:
        return Code::fileWriteOutOfSpace;
    case EROFS:
        return Code::fileWriteVolumeReadOnly;
    default:
        return Code::fileWriteUnknown;
    }
}

std::string CocoaError::description(Code code)
{
    switch (code) {
    case Code::fileNoSuchFile:
        return "The file doesn’t exist.";
    case Code::fileReadUnknown:
        return "The file couldn’t be opened.";
    case Code::fileReadNoPermission:
        return "The file couldn’t be opened because you don’t have permission to view it.";
    case Code::fileReadInvalidFileName:
        return "The file couldn’t be opened because the file name is invalid.";
    case Code::fileReadCorruptFile:
        return "The file couldn’t be opened because it isn’t in the correct format.";
    case Code::fileReadNoSuchFile:
        return "The file couldn’t be opened because there is no such file.";
    case Code::fileReadTooLarge:
        return "The file couldn’t be opened because it is too large.";
    case Code::fileWriteUnknown:
        return "The file couldn’t be saved.";
    case Code::fileWriteNoPermission:
        return "You don’t have permission to save the file.";
    case Code::fileWriteInvalidFileName:
        return "The file name is invalid.";
    case Code::fileWriteFileExists:
        return "The file couldn’t be saved because a file with the same name already exists.";
    case Code::fileWriteOutOfSpace:
        return "The file couldn’t be saved because there isn’t enough space.";
    case Code::fileWriteVolumeReadOnly:
        return "The file couldn’t be saved because the volume is read only.";
    case Code::coderInvalidValue:
        return "The data couldn’t be written because it isn’t in the correct format.";
    }
    // Reached only by a number cast to Code that matches no enumerator. The switch has a case for
    // each enumerator and no default, so a compiler can warn when a new code lacks its text.
    return "The operation couldn’t be completed.";
}

} // namespace orvek::platform
