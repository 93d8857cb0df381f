// link_objects on Linux: stat(2) of the stand-in's object files, and /proc for who holds them.
// The stand-in names the files (RtStandInObjectName and RtStandInNamespaceName of
// rtapi_standin.h); every object file lies in one directory, whatever its namespace.
//
// A process holds an object when one of its file descriptors names the file (/proc/<pid>/fd/*,
// compared by device and inode, so that a renamed or removed file still counts) or when one of
// its mappings is of the file (/proc/<pid>/maps, compared by device and inode; proc(5)). The
// stand-in closes its descriptor once a region is mapped, so for a live link the mappings are what
// shows. Events are mapped too (one futex word), so they show the same way.
#include "link_objects.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "link_objects_common.h"
#include "mapped_size.h"
#include "rtapi_standin.h"

namespace vekps::tools {
namespace {

// The file of one of the link's objects, named as the stand-in names it, or "" for an invalid
// namespace name.
std::string ObjectPath(const std::string& ns, const LinkObjectInfo& info) {
    return detail::ObjectName(ns, info);
}

// Where the files of a namespace lie, and how their names begin.
struct NamespaceFiles {
    std::string directory;  // "" for an invalid namespace name
    std::string prefix;     // of the file names in the directory
};

NamespaceFiles FilesOf(const std::string& ns) {
    const std::string start = detail::NamespaceStart(ns);
    const std::size_t slash = start.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return {};
    }
    return {start.substr(0, slash), start.substr(slash + 1)};
}

// The names of the entries of a directory; none when it cannot be read.
std::vector<std::string> Entries(const std::string& path) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(path.c_str()), ::closedir);
    if (directory) {
        while (const dirent* entry = ::readdir(directory.get())) {
            names.emplace_back(entry->d_name);
        }
    }
    return names;
}

std::string OwnerName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return {};
}

std::string Command(int pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string command;
    std::getline(comm, command);
    return command;
}

std::vector<int> Processes() {
    std::vector<int> pids;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) {
        return pids;
    }
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && pid > 0) {
            pids.push_back(static_cast<int>(pid));
        }
    }
    return pids;
}

// The file that a line of /proc/<pid>/maps maps, by device and inode, as
// "<start>-<end> <perms> <offset> <major>:<minor> <inode> <path>" (proc(5)); empty for a
// mapping of no file.
std::optional<std::pair<dev_t, ino_t>> MappedFile(const std::string& line) {
    std::istringstream fields(line);
    std::string range, perms, offset, device;
    unsigned long inode = 0;
    fields >> range >> perms >> offset >> device >> inode;
    unsigned major = 0;
    unsigned minor = 0;
    if (inode == 0 || std::sscanf(device.c_str(), "%x:%x", &major, &minor) != 2) {
        return std::nullopt;
    }
    return std::pair<dev_t, ino_t>{makedev(major, minor), static_cast<ino_t>(inode)};
}

std::string Octal(uint32_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// The view that the stand-in's mmap(2) of the whole file gives: the file's size rounded up to
// whole pages, as the kernel maps them.
uint64_t ViewOfFile(uint64_t size) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const uint64_t pageBytes = page > 0 ? static_cast<uint64_t>(page) : 4096;
    return (size + pageBytes - 1) / pageBytes * pageBytes;
}

// Whether the link's open refuses the object for its size. A shared memory is judged by
// Init's rule on the view the open maps; an empty file the stand-in does not map at all. An
// event the stand-in itself refuses when its file is shorter than the event's words.
bool TooSmall(const LinkObject& object, uint64_t size) {
    if (object.isEvent) {
        return size < object.neededSize;
    }
    return size == 0 || !ViewHolds(ViewOfFile(size), object.neededSize);
}

// What a file is, in the words of the stand-in's trace; "" for a regular file.
std::string FileKind(mode_t mode) {
    if (S_ISREG(mode)) {
        return "";
    }
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a device";
}

void Judge(LinkObject& object) {
    const uid_t me = ::geteuid();
    const uint64_t size = object.size.value_or(0);
    if (!object.exists) {
        object.healthy = true;
        object.verdict = "missing: Init creates it";
    } else if (object.fileKind == "a symbolic link") {
        object.verdict =
            "a symbolic link, which the stand-in never follows: it refuses it; "
            "remove it";
    } else if (!object.regular) {
        object.verdict =
            "not a regular file (" + object.fileKind + "): the stand-in refuses it; remove it";
    } else if (object.ownerUid != me) {
        object.verdict = "owned by " +
                         (object.ownerName.empty() ? "uid " + std::to_string(*object.ownerUid)
                                                   : object.ownerName) +
                         ", not by uid " + std::to_string(me) +
                         ": the stand-in refuses it; its owner (or root) must remove it";
    } else if (TooSmall(object, size)) {
        object.verdict = TooSmallVerdict(size, object.neededSize) + "; remove it with rtapi_clean";
    } else {
        object.healthy = true;
        // Short inside the last page: the view still holds every byte that the link touches.
        const bool isShort = size < object.neededSize;
        object.verdict = isShort ? "short: " + std::to_string(size) + " of " +
                                       std::to_string(object.neededSize) + " bytes; Init accepts it"
                                 : "ok";
        if (object.mode != 0600u) {
            object.verdict = (isShort ? object.verdict + ", but mode " : "usable, but mode ") +
                             Octal(object.mode.value_or(0)) +
                             " is not 0600: other users may read or write it";
        }
    }
    if (object.exists && object.holdersKnown && object.holders.empty()) {
        object.verdict += object.healthy ? " (no process has it open)" : "";
    } else if (!object.holders.empty()) {
        object.verdict += " (open in " + std::to_string(object.holders.size()) + " process" +
                          (object.holders.size() == 1 ? "" : "es") + ")";
    }
}

}  // namespace

std::vector<std::string> NamespaceObjects(const std::string& ns) {
    std::vector<std::string> paths;
    const NamespaceFiles files = FilesOf(ns);
    if (files.directory.empty()) {
        return paths;
    }
    for (const std::string& name : Entries(files.directory)) {
        if (name.starts_with(files.prefix)) {
            paths.push_back(files.directory + "/" + name);
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<Holder> HoldersOf(const std::vector<std::string>& paths, bool* all) {
    *all = true;
    // Each file by device and inode, which descriptors and mappings both show.
    std::set<std::pair<dev_t, ino_t>> files;
    for (const std::string& path : paths) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) {
            files.emplace(status.st_dev, status.st_ino);
        }
    }
    std::vector<Holder> holders;
    if (files.empty()) {
        return holders;
    }
    for (const int pid : Processes()) {
        Holder holder;
        holder.pid = pid;
        const std::string base = "/proc/" + std::to_string(pid);
        if (const std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir((base + "/fd").c_str()),
                                                          ::closedir);
            fds) {
            while (const dirent* entry = ::readdir(fds.get())) {
                struct stat status {};
                if (entry->d_name[0] != '.' &&
                    ::stat((base + "/fd/" + entry->d_name).c_str(), &status) == 0 &&
                    files.contains({status.st_dev, status.st_ino})) {
                    holder.throughFd = true;
                }
            }
        } else if (::access(base.c_str(), F_OK) == 0) {
            *all = false;  // another user's process, or one that just ended
        }
        std::ifstream maps(base + "/maps");
        std::string line;
        while (std::getline(maps, line)) {
            // The path is not compared: the stand-in maps a new object under its temporary
            // name before it links it to the final one, so the mapping shows the removed
            // temporary.
            if (const auto file = MappedFile(line); file && files.contains(*file)) {
                holder.throughMap = true;
            }
        }
        if (holder.throughFd || holder.throughMap) {
            holder.command = Command(pid);
            holders.push_back(std::move(holder));
        }
    }
    return holders;
}

std::vector<LinkObject> InspectLink(const std::string& ns) {
    std::vector<LinkObject> objects;
    for (const LinkObjectInfo& info : LinkObjects) {
        LinkObject object;
        object.name = info.name;
        object.isEvent = info.kind == LinkObjectKind::Event;
        object.neededSize = detail::NeededBytes(info, sizeof(RtStandInEventWords));
        object.path = ObjectPath(ns, info);
        if (object.path.empty()) {
            object.verdict = "invalid namespace name";
            objects.push_back(std::move(object));
            continue;
        }
        struct stat status {};
        // lstat: a symbolic link is reported as what it is, not followed (the stand-in does not
        // follow one either).
        if (::lstat(object.path.c_str(), &status) == 0) {
            object.exists = true;
            object.regular = S_ISREG(status.st_mode);
            object.fileKind = FileKind(status.st_mode);
            object.ownerUid = status.st_uid;
            object.ownerName = OwnerName(status.st_uid);
            object.mode = static_cast<uint32_t>(status.st_mode & 07777);
            object.size = static_cast<uint64_t>(status.st_size);
            object.holders = HoldersOf({object.path}, &object.holdersKnown);
        }
        Judge(object);
        objects.push_back(std::move(object));
    }
    return objects;
}

std::optional<std::vector<Holder>> HoldersBesides(const std::string& ns,
                                                  const std::string& command) {
    std::vector<std::string> paths;
    for (const LinkObjectInfo& info : LinkObjects) {
        if (const std::string path = ObjectPath(ns, info); !path.empty()) {
            paths.push_back(path);
        }
    }
    // Another user's process cannot hold our objects (the stand-in refuses another owner's
    // file), so the processes that could not be looked into do not matter here.
    bool all = true;
    std::vector<Holder> holders = HoldersOf(paths, &all);
    const int me = static_cast<int>(::getpid());
    std::erase_if(holders, [&](const Holder& holder) {
        return holder.pid == me || holder.command == command;
    });
    return holders;
}

std::vector<RemovedHolder> RemovedObjectHolders(const std::string& ns) {
    std::vector<RemovedHolder> removed;
    const std::string start = detail::NamespaceStart(ns);
    if (start.empty()) {
        return removed;
    }
    // The files of the namespace that still have a name: a live object that a process maps
    // under the removed temporary name it was created under is one of them.
    std::set<std::pair<dev_t, ino_t>> named;
    for (const std::string& path : NamespaceObjects(ns)) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) {
            named.emplace(status.st_dev, status.st_ino);
        }
    }
    constexpr std::string_view Deleted = " (deleted)";
    for (const int pid : Processes()) {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        std::set<std::pair<dev_t, ino_t>> files;
        std::string line;
        while (std::getline(maps, line)) {
            const std::size_t at = line.find(start);
            if (at == std::string::npos || !std::string_view(line).ends_with(Deleted)) {
                continue;
            }
            if (const auto file = MappedFile(line); file && !named.contains(*file)) {
                files.insert(*file);
            }
        }
        if (!files.empty()) {
            removed.push_back({pid, Command(pid), static_cast<int>(files.size())});
        }
    }
    return removed;
}

// Every namespace's files lie in the default namespace's directory.
std::vector<std::string> NamespacesInUse() {
    std::set<std::string> names;
    const std::string directory = FilesOf("").directory;
    if (directory.empty()) {
        return {};
    }
    for (const std::string& name : Entries(directory)) {
        if (std::string ns = detail::NamespaceOf(directory + "/" + name); !ns.empty()) {
            names.insert(std::move(ns));
        }
    }
    return {names.begin(), names.end()};
}

// Four lstat(2) calls and no look into /proc: the recorder asks every so often while it runs.
std::vector<ObjectIdentity> LinkIdentity(const std::string& ns) {
    std::vector<ObjectIdentity> identities;
    for (const LinkObjectInfo& info : LinkObjects) {
        ObjectIdentity identity;
        identity.name = info.name;
        const std::string path = ObjectPath(ns, info);
        struct stat status {};
        if (!path.empty() && ::lstat(path.c_str(), &status) == 0) {
            identity.exists = true;
            identity.device = static_cast<uint64_t>(status.st_dev);
            identity.inode = static_cast<uint64_t>(status.st_ino);
        }
        identities.push_back(identity);
    }
    return identities;
}

int ThisProcessId() {
    return static_cast<int>(::getpid());
}

}  // namespace vekps::tools
