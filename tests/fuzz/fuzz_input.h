// fuzz_input.h: what the readers' fuzz targets share. A reader takes a path, so each input is
// written to files of the target's own first; and whatever a reader says of a bad file must be
// one short line with nothing in it that a terminal would act on.
#ifndef VEKPSLINK_TESTS_FUZZ_FUZZ_INPUT_H
#define VEKPSLINK_TESTS_FUZZ_FUZZ_INPUT_H

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "controller/wording.h"

namespace vekps::fuzz {

// A folder of this process's own for the input's files, removed when the process exits.
inline const std::filesystem::path& InputFolder() {
    struct Folder {
        Folder()
            : path(std::filesystem::temp_directory_path() /
                   ("vekps_fuzz_" + std::to_string(::getpid()))) {
            std::filesystem::create_directories(path);
        }
        ~Folder() {
            std::error_code error;
            std::filesystem::remove_all(path, error);
        }
        std::filesystem::path path;
    };
    static const Folder folder;
    return folder.path;
}

inline std::string WriteInput(const std::string& name, std::string_view bytes) {
    const std::string path = (InputFolder() / name).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
    return path;
}

// A reader's message about a bad file, as a face shows it (each option that it marks worded, here
// by its bare name): at most a few hundred bytes besides the file names, no control character,
// no line break.
inline void CheckMessage(std::string_view marked, std::size_t pathBytes) {
    const std::string message =
        vekctl::Worded(marked, [](std::string_view name) { return std::string(name); });
    bool printable = true;
    for (const char c : message) {
        printable = printable && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    }
    if (!printable || message.size() > 2 * pathBytes + 400) {
        std::fprintf(stderr, "bad message (%zu bytes): %.*s\n", message.size(),
                     static_cast<int>(std::min<std::size_t>(message.size(), 600)), message.c_str());
        std::abort();
    }
}

}  // namespace vekps::fuzz

#endif  // VEKPSLINK_TESTS_FUZZ_FUZZ_INPUT_H
