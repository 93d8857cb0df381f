#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "controller/error.h"
#include "controller/output_file.h"
#include "controller/printable.h"
#include "platform/posix/posix_call.h"

namespace vekctl {

namespace {

using vekps::posix::RetryOnEintr;

std::string KindOf(mode_t mode) {
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "a file";
}

[[noreturn]] void InTheWayOf(const char* what, const std::string& path, const std::string& kind) {
    throw Failure(std::string("cannot ") + what + " " + ShownPath(path) + ": " +
                  (kind.empty() ? "something" : kind) +
                  " is in the way (remove it, or record to another name)");
}

[[noreturn]] void Refused(const char* what, const std::string& path, int error) {
    if (error == EEXIST) {
        InTheWayOf(what, path, InTheWay(path));
    }
    throw Failure(std::string("cannot ") + what + " " + ShownPath(path) + ": " +
                  std::strerror(error));
}

// The error numbers with which a system or a file system says that it lacks a way of renaming
// or linking, rather than that this rename or link failed.
bool Lacks(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP ||
           error == EPERM;
}

// The mode of a folder of pieces: the files' mode, with search permission wherever it gives
// read, so that whoever may read a piece may find it.
mode_t FolderMode(uint32_t mode) {
    return static_cast<mode_t>(mode | ((mode & 0444u) >> 2));
}

}  // namespace

OutputFile OutputFile::Create(const std::string& path, uint32_t mode) {
    // O_EXCL with O_CREAT fails on any name that exists, a symbolic link (even a dangling one)
    // and a FIFO included, so that nothing that is there is ever opened (open(2)); O_NOFOLLOW
    // says the same once more. The file is owner-only until fchmod(2) gives it its mode, which
    // the umask then cannot have narrowed.
    const int fd = RetryOnEintr([&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                      S_IRUSR | S_IWUSR);
    });
    if (fd < 0) {
        Refused("create", path, errno);
    }
    OutputFile file;
    file.handle_ = fd;
    struct stat status {};
    if (::fchmod(fd, static_cast<mode_t>(mode & FileModeBits)) != 0 || ::fstat(fd, &status) != 0) {
        const int error = errno;
        file.Close();
        ::unlink(path.c_str());
        Refused("create", path, error);
    }
    file.id_ = Identity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    return file;
}

bool OutputFile::Write(std::string_view bytes, std::string& why) {
    const int fd = static_cast<int>(handle_);
    while (!bytes.empty()) {
        const ssize_t written =
            RetryOnEintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (written < 0) {
            why = std::strerror(errno);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool OutputFile::Truncate(uint64_t size) {
    return RetryOnEintr([&] {
               return ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size));
           }) == 0;
}

void OutputFile::Close() {
    if (handle_ != -1) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

void GiveName(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE fails with EEXIST where `to` exists, in one step (rename(2)); a file
    // system that lacks it says EINVAL.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    }
    if (!Lacks(errno)) {
        Refused("write", to, errno);
    }
    // link(2) never replaces its target either; the file then has both names until the
    // temporary one is removed.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return;
    }
    if (!Lacks(errno)) {
        Refused("write", to, errno);
    }
    // A file system with neither (FAT, say): the name is looked at first, and the rename takes
    // it if it is still free. Another user could put something there in between only in a
    // folder that they may write to, where such a file system gives everyone every file.
    if (const std::string kind = InTheWay(to); !kind.empty()) {
        InTheWayOf("write", to, kind);
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        Refused("write", to, errno);
    }
}

void ReplaceOwn(const std::string& from, const std::string& to, const OutputFile::Identity& own) {
    struct stat status {};
    const bool there = ::lstat(to.c_str(), &status) == 0;
    if (!there || !S_ISREG(status.st_mode) ||
        OutputFile::Identity{static_cast<uint64_t>(status.st_dev),
                             static_cast<uint64_t>(status.st_ino)} != own) {
        ::unlink(from.c_str());
        throw Failure("cannot write " + ShownPath(to) + ": " +
                      (!there ? std::string("it was removed")
                              : "it is no longer the file that the recorder wrote (" +
                                    InTheWay(to) + " is in its place)"));
    }
    // rename(2) replaces the name itself, whatever is there by then: a link put in its place
    // would be replaced, never followed.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::unlink(from.c_str());
        Refused("write", to, error);
    }
}

void MakeFolder(const std::string& path, uint32_t mode) {
    if (::mkdir(path.c_str(), S_IRWXU) != 0) {
        Refused("create the folder", path, errno);
    }
    // The folder is opened without following a link, so that its mode goes to the folder just
    // made and nowhere else.
    const int fd = RetryOnEintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0 || ::fchmod(fd, FolderMode(mode)) != 0) {
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        Refused("create the folder", path, error);
    }
    ::close(fd);
}

std::string InTheWay(const std::string& path) {
    // A name that cannot be looked at (a folder that may not be searched) is for the create to
    // refuse with its own reason.
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? KindOf(status.st_mode) : "";
}

}  // namespace vekctl
