// regular_file.h: the system's part of opening a file that input_file.h reads. InputFile asks
// the file's type first (std::filesystem), and opens it only when it is a regular file; this
// open makes sure, where the system can tell, that what it opens is still that regular file.
//
// Interface
//   OpenRegularFile(path, follow, why)  the file, open for reading in binary mode, or null with
//                          why (strerror(3), or "not a regular file"). follow says whether a
//                          symbolic link put in the file's place meanwhile may be followed.
//
// POSIX (posix/regular_file.cpp): open(2) with O_NONBLOCK, since an open of a FIFO without a
// writer would block until one comes, and O_NOFOLLOW unless follow; then fstat(2) of what was
// opened. Windows (win32/regular_file.cpp): fopen, since no FIFO or device can take the place
// of a file in a folder there (named pipes live in a namespace of their own, \\.\pipe\).
#ifndef VEKPSLINK_CONTROLLER_REGULAR_FILE_H
#define VEKPSLINK_CONTROLLER_REGULAR_FILE_H

#include <cstdio>
#include <string>

namespace vekctl {

std::FILE* OpenRegularFile(const std::string& path, bool follow, std::string& why);

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_REGULAR_FILE_H
