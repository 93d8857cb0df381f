// link_objects_common.h: the parts of link_objects that every system shares.
#ifndef VEKPSLINK_TOOLS_LINK_OBJECTS_COMMON_H
#define VEKPSLINK_TOOLS_LINK_OBJECTS_COMMON_H

#include <cstdint>
#include <string>

#include "link_objects.h"
#include "standin_common.h"

namespace vekps::tools::detail {

struct ObjectNeeds {
    const char* name;
    bool isEvent;
    uint64_t neededSize;
};

// The four objects of the link and what the link needs of each. An event of the POSIX stand-in
// is two 32-bit words: its state with the count of its sets, and the count of its sleepers.
inline constexpr ObjectNeeds LinkObjectNeeds[] = {
    {"VEK_PS_SHM", false, 16},
    {"VEK_DATA_PS_SHM", false, 41296},
    {"VEK_PS_TO_SYS_EVENT", true, 8},
    {"VEK_SYS_TO_PS_EVENT", true, 8},
};

}  // namespace vekps::tools::detail

namespace vekps::tools::detail {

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
