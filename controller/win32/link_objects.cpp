// link_objects on Windows: only what the platform's own operations and the system's view of a
// mapping tell. A named object that can be opened exists, and a shared memory's view has the
// size that VirtualQuery gives (mapped_size_win32.cpp), in whole pages; owner, mode, the size
// itself and holders are not known here. The objects are opened for a moment and closed again,
// which changes nothing: named objects live while any handle is open, and ours is closed at
// once. The kernel name that is reported is the stand-in's answer (RtStandInObjectName), and
// stays empty on the real platform.
#include "link_objects.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link_objects_common.h"
#include "mapped_size.h"
#include "namespace_variable.h"
#include "rtapi.h"

namespace vekps::tools {

std::vector<std::string> NamespaceObjects(const std::string&) {
    return {};  // named kernel objects are no files, and vanish with their last handle
}

std::vector<Holder> HoldersOf(const std::vector<std::string>&, bool* all) {
    *all = false;
    return {};
}

std::vector<LinkObject> InspectLink(const std::string& ns) {
    std::vector<LinkObject> objects;
    // The platform's open of each object in namespace ns ("": the default one).
    const NamespaceScope scope(ns.empty() ? std::nullopt : std::optional<std::string>(ns));
    for (const LinkObjectInfo& info : LinkObjects) {
        LinkObject object;
        object.name = info.name;
        object.isEvent = info.kind == LinkObjectKind::Event;
        // A kernel event has no size of its own.
        object.neededSize = detail::NeededBytes(info, 0);
        object.path = detail::ObjectName(ns, info);
        RtHandle handle = nullptr;
        std::optional<std::string> refused;
        if (object.isEvent) {
            handle = RtOpenEventA(0, 0, info.name);
        } else {
            void* location = nullptr;
            handle =
                RtOpenSharedMemoryA(RT_SHM_MAP_READ | RT_SHM_MAP_WRITE, 0, info.name, &location);
            if (handle != nullptr && location != nullptr) {
                // Judged while the view is mapped: the handle's close unmaps it.
                if (const uint64_t view = MappedViewBytes(location); view != 0) {
                    object.viewSize = view;
                }
                refused = RefusedView(location, object.neededSize);
            }
        }
        object.exists = handle != nullptr;
        if (handle != nullptr) {
            RtCloseHandle(handle);
        }
        object.healthy = !refused;
        if (!object.exists) {
            object.verdict = "cannot be opened: missing (Init creates it) or not ours";
        } else if (refused) {
            object.verdict = *refused;
        } else if (object.viewSize) {
            object.verdict = "can be opened: its view is " + std::to_string(*object.viewSize) +
                             " bytes in whole pages, the link needs " +
                             std::to_string(object.neededSize) + "; Init accepts it";
        } else {
            object.verdict = "can be opened";
        }
        objects.push_back(std::move(object));
    }
    return objects;
}

// Windows does not tell who holds a named object.
std::optional<std::vector<Holder>> HoldersBesides(const std::string&, const std::string&) {
    return std::nullopt;
}

// A named kernel object vanishes with its last handle: nothing removed can stay mapped, and
// the namespaces in use cannot be listed without a name to open.
std::vector<RemovedHolder> RemovedObjectHolders(const std::string&) {
    return {};
}

std::vector<std::string> NamespacesInUse() {
    return {};
}

// A named kernel object lives as long as any handle to it is open: while a process holds the
// four objects nobody can remove them, and a create of the same name opens the very object it
// holds, so the objects cannot change under it and there is nothing to watch.
std::vector<ObjectIdentity> LinkIdentity(const std::string&) {
    return {};
}

int ThisProcessId() {
    return static_cast<int>(GetCurrentProcessId());
}

}  // namespace vekps::tools
