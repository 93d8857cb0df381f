// OpenRegularFile on POSIX. The open itself does not wait (O_NONBLOCK: open(2) of a FIFO
// without a writer would block until one comes), and fstat(2) then tells whether what was
// opened is still the regular file that stat(2) saw; where links are refused, O_NOFOLLOW
// refuses one put in the file's place meanwhile. The reads that follow block as usual.
#include "controller/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vekctl {

std::FILE* OpenRegularFile(const std::string& path, bool follow, std::string& why) {
    const int fd = ::open(path.c_str(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        why = "not a regular file";
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        why = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

}  // namespace vekctl
