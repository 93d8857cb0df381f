// link_objects.h: what the operating system can tell about the link's four named objects, for
// tools (rtapi_clean, and the controller tool's status report). The product never uses this.
//
// Interface
//   InspectLink(ns)        one LinkObject for each of the four objects of namespace ns ("" is
//                          the default namespace), in the order of LinkObjects (link/
//                          control_block.h): VEK_PS_SHM, VEK_DATA_PS_SHM, VEK_PS_TO_SYS_EVENT,
//                          VEK_SYS_TO_PS_EVENT. Looks only; never creates, opens for writing or
//                          changes anything.
//   NamespaceObjects(ns)   the paths of every object file of the namespace, the link's and any
//                          other (temporaries of a creator that crashed included); empty where
//                          objects are no files (Windows).
//   HoldersOf(paths, &all) the processes that have any of the paths open, through a file
//                          descriptor (/proc/<pid>/fd) or a mapping (/proc/<pid>/maps); *all is
//                          false when some processes could not be looked into (another user's,
//                          unless the caller is root) or the system cannot tell (Windows).
//   ValidNamespaceName(ns, &why)  whether ns names a namespace; why says what is wrong.
//   NamespaceOfEnvironment()  the namespace that this process's RTAPI_NAMESPACE selects, as the
//                          stand-in of the same environment chooses it ("default" when the
//                          variable is unset or empty).
//   HoldersBesides(ns, command)  the processes that hold any of the link's four objects, this
//                          process and every process running `command` left out (the
//                          controller's own tools hold the link but serve nothing); empty
//                          where the system cannot tell (Windows).
//   RemovedObjectHolders(ns)  the processes that still map files of namespace ns that were
//                          removed (rtapi_clean --force, or a side that made the link anew),
//                          from the lines of /proc/<pid>/maps marked "(deleted)"; empty where
//                          objects are no files (Windows).
//   NamespacesInUse()      the namespaces that have object files now, sorted; empty where
//                          objects are no files (Windows).
//   RefusedView(address, needed)  Init's rule on a shared memory (ViewHolds, platform/
//                          mapped_size.h) applied to a region mapped at address: the verdict
//                          "too small: ..." when Init refuses the region, empty when it accepts
//                          it. Every tool that opens the link asks this of each block.
//   TooSmallVerdict(bytes, needed)  "too small: <bytes> bytes, the link needs <needed>; Init
//                          refuses it", with bytes what the caller knows: a file's size, or
//                          the view's where only that is known.
//   ThisProcessId()        this process's id, for messages that name it to another process.
//   LinkIdentity(ns)       what each of the four objects of namespace ns is right now, in the
//                          order of InspectLink, cheaply enough to ask every so often: two
//                          answers that are equal name the same four objects. Empty where an
//                          object cannot be removed or replaced while a process holds it
//                          (Windows), so that there is nothing to watch.
//
// What each system can tell
//   Linux: every field. The owner's name comes from the user database when it has one. The
//   stand-in names the files (rtapi_standin.h); what a file is, who owns it and who holds it
//   are asked of the system (stat(2), /proc).
//   Windows: whether the object can be opened through the platform's own operations
//   (RtOpenSharedMemoryA, RtOpenEventA, closed again at once) and, for a shared memory, the
//   size of its view in whole pages (VirtualQuery); owner, mode, the size itself and holders
//   stay unknown. The kernel name comes from the stand-in, and stays empty on the real platform.
//
// Verdicts are one line each, for people, and name why an object that exists is refused,
// in the terms of the stand-in's RTAPI_TRACE (a FIFO, a directory, a symbolic link, another
// user's file, 0 bytes or too small, an invalid namespace name); and `healthy` says whether Init
// would use the object as it is (a missing object is healthy: Init creates it).
#ifndef VEKPSLINK_TOOLS_LINK_OBJECTS_H
#define VEKPSLINK_TOOLS_LINK_OBJECTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vekps::tools {

// A process that has a named object open.
struct Holder {
    int pid = 0;
    std::string command;      // /proc/<pid>/comm, or "" when unknown
    bool throughFd = false;   // an open file descriptor
    bool throughMap = false;  // a mapping
};

struct LinkObject {
    std::string name;         // "VEK_PS_SHM", ...
    bool isEvent = false;     // an event, or a shared memory
    uint64_t neededSize = 0;  // a block's size, an event file's (Linux); 0 for a kernel event
    std::string path;         // the system's name: a file in /dev/shm, or a Windows kernel name
    bool exists = false;
    std::optional<uint32_t> ownerUid;  // unknown where the system cannot tell
    std::string ownerName;             // "" when the user database has no name for it
    std::optional<uint32_t> mode;      // permission bits, e.g. 0600
    std::optional<uint64_t> size;      // bytes
    std::optional<uint64_t> viewSize;  // bytes mapped, in whole pages, where size is unknown
    bool regular = true;               // a regular file (Linux); a directory or FIFO is not
    std::string fileKind;              // what a file that is not regular is: "a FIFO", ...
    std::vector<Holder> holders;
    bool holdersKnown = false;  // whether every process could be looked into
    bool healthy = false;
    std::string verdict;  // one line, e.g. "ok", "too small: 40960 bytes, the link needs 41296"
};

// One object as the system names it: on Linux the device and inode of its file, which a
// removed file keeps for whoever has it mapped while a new file of the same name gets others.
struct ObjectIdentity {
    const char* name = "";  // "VEK_PS_SHM", ...
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;

    bool SameObject(const ObjectIdentity& other) const {
        return exists == other.exists && device == other.device && inode == other.inode;
    }
};

// A process that maps files of a namespace that no longer have a name.
struct RemovedHolder {
    int pid = 0;
    std::string command;  // /proc/<pid>/comm, or "" when unknown
    int objects = 0;      // distinct removed files it maps
};

std::vector<LinkObject> InspectLink(const std::string& ns);
std::optional<std::vector<Holder>> HoldersBesides(const std::string& ns,
                                                  const std::string& command);
std::vector<RemovedHolder> RemovedObjectHolders(const std::string& ns);
std::vector<std::string> NamespacesInUse();
std::vector<ObjectIdentity> LinkIdentity(const std::string& ns);
std::vector<std::string> NamespaceObjects(const std::string& ns);
std::vector<Holder> HoldersOf(const std::vector<std::string>& paths, bool* all);
bool ValidNamespaceName(const std::string& ns, std::string* why);
std::string NamespaceOfEnvironment();
std::optional<std::string> RefusedView(const void* address, uint64_t neededBytes);
std::string TooSmallVerdict(uint64_t bytes, uint64_t neededBytes);
// This process's id, as the system's tools show it.
int ThisProcessId();

}  // namespace vekps::tools

#endif  // VEKPSLINK_TOOLS_LINK_OBJECTS_H
