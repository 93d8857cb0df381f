// link_objects_common.h: the parts of link_objects that every system shares.
#ifndef VEKPSLINK_TOOLS_LINK_OBJECTS_COMMON_H
#define VEKPSLINK_TOOLS_LINK_OBJECTS_COMMON_H

#include <cstdint>
#include <string>

#include "link/control_block.h"
#include "link_objects.h"
#include "standin_common.h"

namespace vekps::tools::detail {

// The stand-in's kind of one of the link's objects, which decides its system name.
inline rtapi_standin::Kind StandInKind(const LinkObjectInfo& object) {
    return object.kind == LinkObjectKind::Event ? rtapi_standin::Kind::Event
                                                : rtapi_standin::Kind::SharedMemory;
}

// The bytes that the link needs of an object: a block's size, or what the stand-in of this
// system needs of an event (eventBytes).
inline uint64_t NeededBytes(const LinkObjectInfo& object, uint64_t eventBytes) {
    return object.kind == LinkObjectKind::Event ? eventBytes : object.size;
}

// The body of ValidNamespaceName, the same on every system.
inline bool CheckNamespaceName(const std::string& ns, std::string* why) {
    if (ns.empty()) {
        *why = "the namespace name is empty";
        return false;
    }
    if (ns.size() > rtapi_standin::MaxNamespaceLength) {
        *why = "the namespace name is " + std::to_string(ns.size()) + " characters, the limit is " +
               std::to_string(rtapi_standin::MaxNamespaceLength);
        return false;
    }
    if (!rtapi_standin::ValidNamespace(ns)) {
        *why = "a namespace name holds only A-Z a-z 0-9 _ . -";
        return false;
    }
    return true;
}

}  // namespace vekps::tools::detail

#endif  // VEKPSLINK_TOOLS_LINK_OBJECTS_COMMON_H
