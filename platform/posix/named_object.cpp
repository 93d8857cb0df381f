/*
 * named_object.cpp: the named objects of the POSIX stand-in (Linux).
 *
 * Named objects
 *   Every named object is a file in /dev/shm, the tmpfs that shm_open(3) uses on Linux:
 *     /dev/shm/rtapi.<namespace>:shm.<name>   a shared memory of the size it was created with
 *     /dev/shm/rtapi.<namespace>:evt.<name>   a manual-reset event, two 32-bit words (EventWords)
 *     /dev/shm/rtapi.<namespace>:tmp.<pid>.<n> an object being built, not yet published
 *   <namespace> comes from the RTAPI_NAMESPACE environment variable ("default" when it is unset
 *   or empty) and may only hold [A-Za-z0-9_.-]. The ':' after it can therefore never be part of
 *   a namespace, so "rtapi.a:" never matches an object of namespace "a.b" or "a:b" and the
 *   mapping from (namespace, kind, name) to a file name is one-to-one. The names and the event's
 *   words are in standin_names.h; the tools ask for the names through rtapi_standin.h.
 *
 * Lifetime
 *   An object lives until it is removed, like any file in /dev/shm. Unlike Win32, closing the
 *   last handle does not remove it, and a process that crashes leaves its objects behind; the
 *   next process that creates the same name opens the old object with its old contents and,
 *   for an event, its old state. A stale object is removed with RtStandInRemoveNamespace(), with
 *   the rtapi_clean tool, or with `rm /dev/shm/rtapi.<namespace>:*`. Removing an object does not
 *   disturb handles that are open: unlink(2) only drops the name, the pages stay until the last
 *   mapping goes (mmap(2), shm_unlink(3)).
 *
 * Publishing
 *   A region that another process opens before it is sized would be a short mapping, and
 *   touching it raises SIGBUS (mmap(2)). So nobody ever sees an object under its final name
 *   before it is complete: it is created under a private temporary name (O_CREAT|O_EXCL), sized
 *   with ftruncate(2), which fills it with zeros, initialised, and only then given its final
 *   name with link(2). link(2) fails with EEXIST when the name exists, so of two processes
 *   creating the same object at the same moment exactly one publishes; the other throws its
 *   temporary away and opens the winner's. An opener finds either no file or a complete one.
 *
 * Tracing
 *   With RTAPI_TRACE=1 in the environment, every open or create that fails says why on standard
 *   error, one line each ("rtapi: open /dev/shm/...: owned by uid 1001, not by uid 1000"), so
 *   that an operator can tell why a link does not open: the link itself reports nothing.
 */
#include "named_object.h"

#include "posix_call.h"
#include "rtapi_standin.h"
#include "standin_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace rtapi_posix {
namespace {

using rtapi_standin::NamespaceEnd;
using vekps::posix::RetryOnEintr;
using vekps::posix::UniqueFd;

constexpr mode_t OwnerOnly = S_IRUSR | S_IWUSR;
// Each round of the publish loop either succeeds or loses to a publisher that succeeded, so
// more rounds than this only happen while someone removes the namespace over and over.
constexpr int MaxPublishRounds = 64;

// RTAPI_TRACE=1: the open and create paths say on standard error why they failed. Read at every
// failure, like the namespace, so that a tool or test can switch it while it runs.
bool Tracing() {
    const char* value = std::getenv("RTAPI_TRACE");
    return value != nullptr && value[0] == '1' && value[1] == '\0';
}

// Why open(2) of an object file failed, in an operator's words.
std::string OpenFailure(const std::string& path, int error) {
    if (error == ENOENT) {
        return "does not exist";
    }
    if (error == EISDIR) {
        return "not a regular file (a directory)";
    }
    if (error == ELOOP) {
        return "a symbolic link, which is never followed";
    }
    if (error == EACCES) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
            return "no permission (owned by uid " + std::to_string(status.st_uid) + ", mode " +
                   mode + "; this process runs as uid " + std::to_string(::geteuid()) + ")";
        }
        return "no permission";
    }
    return std::strerror(error);
}

// Maps the whole of an open object file at the size that fstat(2) reports. `operation` and
// `path` only name the attempt in a trace.
std::shared_ptr<Object> MapFile(Kind kind, const UniqueFd& fd, std::size_t minimumSize,
                                const char* operation, const std::string& path) {
    struct stat status {};
    if (RetryOnEintr([&] { return ::fstat(fd.Get(), &status); }) != 0) {
        Trace(operation, path, std::strerror(errno));
        return nullptr;
    }
    // Refuse what we did not create: /dev/shm is world-writable, and a file that another user
    // planted there under our name must not become our link's memory.
    if (!S_ISREG(status.st_mode)) {
        Trace(operation, path, "not a regular file");
        errno = EACCES;
        return nullptr;
    }
    if (status.st_uid != ::geteuid()) {
        Trace(operation, path,
              "owned by uid " + std::to_string(status.st_uid) + ", not by uid " +
                  std::to_string(::geteuid()));
        errno = EACCES;
        return nullptr;
    }
    if (status.st_size <= 0 || static_cast<uintmax_t>(status.st_size) < minimumSize) {
        Trace(operation, path,
              "too small: " + std::to_string(status.st_size) + " bytes, " +
                  std::to_string(minimumSize) + " needed");
        errno = EINVAL;
        return nullptr;
    }
    const auto length = static_cast<std::size_t>(status.st_size);
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
    if (address == MAP_FAILED) {
        Trace(operation, path, std::string("cannot map: ") + std::strerror(errno));
        return nullptr;
    }
    // The mapping has an owner before anything else can fail: when the shared_ptr cannot
    // allocate its count, the unique_ptr keeps the object and unmaps it on the way out.
    std::unique_ptr<Object> owned(new (std::nothrow) Object(kind, address, length));
    if (!owned) {
        ::munmap(address, length);
        errno = ENOMEM;
        return nullptr;
    }
    return std::shared_ptr<Object>(std::move(owned));
}

// Removes a temporary name when its scope ends, however it ends. After link(2) it is only a
// second name of the published file; after a failure it is all that is left of the attempt,
// and nobody else would ever remove it while the namespace is in use.
class TemporaryName {
  public:
    explicit TemporaryName(const std::string& path) : path_(path) {}
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName() {
        const int savedErrno = errno;
        ::unlink(path_.c_str());
        errno = savedErrno;
    }

  private:
    const std::string& path_;
};

// Creates a file under a name of its own in the object's namespace; *tmpPath receives it.
int CreateTemporary(const std::string& path, std::string* tmpPath) {
    static std::atomic<uint64_t> counter{0};
    // The temporary lives in the same namespace as the object, so that removing a namespace
    // also removes what a process that crashed while publishing left behind.
    const std::size_t prefixEnd = path.find(NamespaceEnd) + 1;
    for (;;) {
        *tmpPath = path.substr(0, prefixEnd) + "tmp." + std::to_string(::getpid()) + "." +
                   std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
        const int fd = RetryOnEintr([&] {
            return ::open(tmpPath->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          OwnerOnly);
        });
        // EEXIST: a stale temporary of an earlier process with our pid; take the next number.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
}

}  // namespace

Object::Object(Kind kind, void* address, std::size_t length)
    : kind_(kind), address_(address), length_(length) {}

Object::~Object() {
    ::munmap(address_, length_);
}

void Trace(const char* operation, const std::string& path, const std::string& why) {
    if (*operation != '\0' && Tracing()) {
        const int savedErrno = errno;
        std::fprintf(stderr, "rtapi: %s %s: %s\n", operation, path.c_str(), why.c_str());
        errno = savedErrno;
    }
}

// The full path of a named object (standin_names.h), or "" when the name or the namespace is
// invalid. The namespace is read from the environment at every call, because tests (and tools)
// change the variable while the process runs.
std::string ObjectPath(Kind kind, const char* name) {
    return rtapi_standin::ObjectPath(std::getenv(RTAPI_NAMESPACE_VARIABLE), kind, name);
}

// Opens a published object; nullptr with errno ENOENT when there is none.
std::shared_ptr<Object> OpenPublished(Kind kind, const std::string& path, std::size_t minimumSize,
                                      const char* operation) {
    // O_NOFOLLOW: a symbolic link planted in the world-writable directory is not followed.
    const UniqueFd fd(
        RetryOnEintr([&] { return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW); }));
    if (!fd.Valid()) {
        Trace(operation, path, OpenFailure(path, errno));
        return nullptr;
    }
    return MapFile(kind, fd, minimumSize, operation, path);
}

// Opens the object of that name, or creates it at `size` bytes when there is none. For an
// event, `initialWord` is stored before the event is published.
std::shared_ptr<Object> OpenOrCreate(Kind kind, const std::string& path, std::size_t size,
                                     uint32_t initialWord) {
    constexpr const char* Operation = "create";
    for (int round = 0; round < MaxPublishRounds; ++round) {
        // A region that exists but is smaller than asked for is refused rather than mapped:
        // the caller would write past its end. A name that does not exist yet is no failure
        // of the create, so it is not traced.
        struct stat status {};
        const bool present = ::lstat(path.c_str(), &status) == 0;
        if (auto existing = OpenPublished(kind, path, size, present ? Operation : "");
            existing || errno != ENOENT) {
            return existing;
        }
        std::string tmpPath;
        const UniqueFd fd(CreateTemporary(path, &tmpPath));
        if (!fd.Valid()) {
            Trace(Operation, path, std::string("cannot create a file: ") + std::strerror(errno));
            return nullptr;
        }
        const TemporaryName temporary(tmpPath);
        // The umask may have removed bits from the mode given to open(2) (umask(2)); fchmod(2)
        // sets owner read/write exactly, whatever the umask.
        std::shared_ptr<Object> created;
        if (::fchmod(fd.Get(), OwnerOnly) == 0 &&
            RetryOnEintr([&] { return ::ftruncate(fd.Get(), static_cast<off_t>(size)); }) == 0) {
            created = MapFile(kind, fd, size, Operation, path);
        } else {
            Trace(Operation, path,
                  std::string("cannot size the new object: ") + std::strerror(errno));
        }
        if (created && kind == Kind::Event) {
            std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(created->Address()))
                .store(initialWord, std::memory_order_release);
        }
        const int linked = created ? ::link(tmpPath.c_str(), path.c_str()) : -1;
        const int linkErrno = errno;
        if (linked == 0) {
            return created;
        }
        // EEXIST: another creator published first; open theirs in the next round. ENOENT: our
        // temporary was removed with its namespace under our feet; build it again.
        if (!created || (linkErrno != EEXIST && linkErrno != ENOENT)) {
            if (created) {
                Trace(Operation, path, std::string("cannot publish: ") + std::strerror(linkErrno));
            }
            errno = linkErrno;
            return nullptr;
        }
    }
    Trace(Operation, path, "the name was removed and published again too often");
    return nullptr;
}

int32_t RemoveNamespace(const char* namespaceName) {
    const std::string prefix = rtapi_standin::NamespaceFilePrefix(namespaceName);
    if (prefix.empty()) {
        return -1;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(rtapi_standin::ObjectDirectory),
                                                        ::closedir);
    if (!directory) {
        return 0;
    }
    // The names are collected before any is removed: readdir(3) leaves it unspecified
    // whether entries removed during the scan are returned or skipped.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(directory.get())) {
        if (std::string_view(entry->d_name).starts_with(prefix)) {
            names.emplace_back(entry->d_name);
        }
    }
    const int directoryFd = ::dirfd(directory.get());
    int32_t removed = 0;
    for (const std::string& fileName : names) {
        // ENOENT: someone else removed it first, or it was a temporary now published.
        if (::unlinkat(directoryFd, fileName.c_str(), 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace rtapi_posix
