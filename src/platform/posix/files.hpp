// What the files of the POSIX half offer its process services. Private to
// the POSIX half.
#pragma once

namespace platform::posix {

// Takes standard output, when it is a disk file, as a writer of that file
// that shares writing with other redirections only. Called once by Startup.
void ShareStandardOutputAsWriter();

}  // namespace platform::posix
