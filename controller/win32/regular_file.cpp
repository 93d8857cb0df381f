// OpenRegularFile on Windows: fopen. No FIFO or device can take the place of a file in a folder
// (named pipes live in a namespace of their own, \\.\pipe\), so the type that InputFile asked
// before still holds.
#include "controller/regular_file.h"

#include <cerrno>
#include <cstring>

namespace vekctl {

std::FILE* OpenRegularFile(const std::string& path, bool, std::string& why) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        why = std::strerror(errno);
    }
    return file;
}

}  // namespace vekctl
