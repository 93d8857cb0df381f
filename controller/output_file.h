// output_file.h: the files that the recorder writes (trace/output.h), made so that nobody else
// can choose where their bytes go.
//
// A recorder often runs as a user whom others cannot write as (root, the machine's service
// user), into a folder that others can write to (/tmp, a shared disk). A name there may already
// hold what another user put in its way: a symbolic link to a file that only the recorder could
// write, a FIFO whose open would wait for a reader for ever, a file of theirs. So every file is
// created new (O_CREAT | O_EXCL, which fails on any name that exists, a link included, and never
// opens what is there; CREATE_NEW on Windows), a file is given its final name only where that
// name is free (renameat2 with RENAME_NOREPLACE, or link and unlink where the file system lacks
// it; MoveFileExW without MOVEFILE_REPLACE_EXISTING on Windows), and a name that is in the way is
// refused, naming what is there. The one file that is rewritten, the index of a folder of
// pieces, replaces only the index that the recorder itself wrote last. Everything is written
// through the handle of the create, never by opening the name again.
//
// Modes: a file is created with exactly the mode asked for, whatever the umask (fchmod(2) after
// the create); a folder gets search permission wherever the mode gives read. On Windows a file
// takes the permissions that its folder hands down, and the mode is not applied.
//
// Interface
//   OutputFile::Create(path, mode)  creates path, which must not exist, for writing. Failure
//                               "cannot create PATH: ..." otherwise, naming what is in the way.
//   file.Write(bytes, why)      writes all the bytes, or false with why (a full disk, say).
//   file.Truncate(size)         cuts the file back to size; false when the system refuses.
//   file.Close()
//   GiveName(from, to)          gives the file at from the name to, where nothing has it yet.
//   ReplaceOwn(from, to, own)   gives it the name to in place of the file `own` (a file that
//                               this process created), and of nothing else.
//   MakeFolder(path, mode)      creates a folder that must not exist.
//   InTheWay(path)              what is at path, a link not followed ("a symbolic link", "a
//                               FIFO", ...), or "" when nothing is (or it cannot be told).
#ifndef VEKPSLINK_CONTROLLER_OUTPUT_FILE_H
#define VEKPSLINK_CONTROLLER_OUTPUT_FILE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vekctl {

// The mode of every file of a trace unless the caller asks for another: owner-only, as the
// link's own objects are, since a trace holds the machine's data.
inline constexpr uint32_t DefaultFileMode = 0600;
// The bits that a mode may have: read, write and execute for owner, group and others.
inline constexpr uint32_t FileModeBits = 0777;

// A mode as an option gives it: 3 or 4 octal digits ("640", "0640") within FileModeBits;
// empty for anything else.
inline std::optional<uint32_t> ParseFileMode(std::string_view text) {
    if (text.size() < 3 || text.size() > 4) {
        return std::nullopt;
    }
    uint32_t mode = 0;
    for (const char c : text) {
        if (c < '0' || c > '7') {
            return std::nullopt;
        }
        mode = mode * 8 + static_cast<uint32_t>(c - '0');
    }
    if (mode > FileModeBits) {
        return std::nullopt;
    }
    return mode;
}

class OutputFile {
  public:
    // Which file a handle has, as the system tells it (device and inode; volume and file
    // index), so that a name can be checked to still be that file.
    struct Identity {
        uint64_t device = 0;
        uint64_t file = 0;
        bool operator==(const Identity&) const = default;
    };

    OutputFile() = default;
    ~OutputFile() { Close(); }
    OutputFile(OutputFile&& other) noexcept : handle_(other.handle_), id_(other.id_) {
        other.handle_ = -1;
    }
    OutputFile& operator=(OutputFile&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.handle_;
            id_ = other.id_;
            other.handle_ = -1;
        }
        return *this;
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    static OutputFile Create(const std::string& path, uint32_t mode);

    bool IsOpen() const { return handle_ != -1; }
    bool Write(std::string_view bytes, std::string& why);
    bool Truncate(uint64_t size);
    void Close();
    const Identity& Id() const { return id_; }

  private:
    // The file descriptor, or on Windows the HANDLE; -1 (INVALID_HANDLE_VALUE there too) when
    // there is none.
    intptr_t handle_ = -1;
    Identity id_;
};

void GiveName(const std::string& from, const std::string& to);
void ReplaceOwn(const std::string& from, const std::string& to, const OutputFile::Identity& own);
void MakeFolder(const std::string& path, uint32_t mode);
std::string InTheWay(const std::string& path);

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_OUTPUT_FILE_H
