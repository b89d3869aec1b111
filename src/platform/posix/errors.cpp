// The one table from errno to Windows system error numbers.
#include "platform/posix/errors.hpp"

#include "platform/platform.hpp"

#include <cerrno>

namespace platform::posix {

// One aligned line per code, read as the table it is.
// clang-format off
std::int32_t WindowsError(int errnoValue, Call call) {
  switch (errnoValue) {
    // A missing name on create means a directory of the path is missing,
    // since create makes the file itself; on open the file is missing.
    case ENOENT:       return call == Call::Create ? ErrorPathNotFound : ErrorFileNotFound;
    case ENOTDIR:      return ErrorPathNotFound;      // a path component is not a directory
    case ENAMETOOLONG: return ErrorNameTooLong;       // a name or one of its parts too long
    case ELOOP:        return 1921;                   // the name cannot be resolved
    case EACCES:       return ErrorAccessDenied;
    case EPERM:        return ErrorAccessDenied;
    case EISDIR:       return ErrorAccessDenied;      // Windows refuses a directory as a file this way
    case EROFS:        return ErrorAccessDenied;
    case ETXTBSY:      return ErrorSharingViolation;  // a running program, which Windows holds unshared
    case EMFILE:       return ErrorTooManyOpenFiles;
    case ENFILE:       return ErrorTooManyOpenFiles;  // system-wide
    case ENOSPC:       return ErrorDiskFull;
    case EDQUOT:       return ErrorDiskFull;          // as far as this user goes
    case EFBIG:        return ErrorDiskFull;          // the file cannot grow further
    // EPIPE on write: the pipe's reader has gone, ERROR_NO_DATA on Windows.
    // On read a vanished writer is ERROR_BROKEN_PIPE, the end of the input.
    case EPIPE:        return call == Call::Read ? ErrorBrokenPipe : ErrorNoData;
    case ECONNRESET:   return call == Call::Read ? ErrorBrokenPipe : ErrorNoData;
    case EBADF:        return ErrorInvalidHandle;
    case ENOMEM:       return 8;                      // not enough memory
    case EEXIST:       return 80;                     // file exists
    case EINVAL:       return 87;                     // invalid parameter
    case EBUSY:        return 170;                    // the resource is in use
    case EIO:          return 1117;                   // I/O device error
    case ENXIO:        return 1117;                   // no such device
    case ENODEV:       return 1117;                   // no such device
    default:           return 31;                     // a device attached to the system is not functioning
  }
}
// clang-format on

}  // namespace platform::posix
