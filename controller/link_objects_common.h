// link_objects_common.h: the parts of link_objects that every system shares
// (link_objects_common.cpp), for the systems' own files in posix/ and win32/.
#ifndef VEKPSLINK_TOOLS_LINK_OBJECTS_COMMON_H
#define VEKPSLINK_TOOLS_LINK_OBJECTS_COMMON_H

#include <cstdint>
#include <string>

#include "link/control_block.h"
#include "link_objects.h"
#include "rtapi_standin.h"

namespace vekps::tools::detail {

// The stand-in's kind of one of the link's objects, which decides its system name.
inline int32_t StandInKind(const LinkObjectInfo& object) {
    return object.kind == LinkObjectKind::Event ? RTAPI_STANDIN_EVENT : RTAPI_STANDIN_SHARED_MEMORY;
}

// The bytes that the link needs of an object: a block's size, or what the stand-in of this
// system needs of an event (eventBytes).
inline uint64_t NeededBytes(const LinkObjectInfo& object, uint64_t eventBytes) {
    return object.kind == LinkObjectKind::Event ? eventBytes : object.size;
}

// What the stand-in answers (rtapi_standin.h, found with RtStandInFind), as strings; "" where
// the platform is no stand-in or the stand-in has no such name (an invalid namespace name).
//   ObjectName(ns, info)   the system's name of one of the link's objects in namespace ns
//                          ("" is the default namespace): on POSIX the path of its file.
//   NamespaceStart(ns)     the start of the system's name of every object of namespace ns.
//   NamespaceOf(name)      the namespace that a system name belongs to.
std::string ObjectName(const std::string& ns, const LinkObjectInfo& info);
std::string NamespaceStart(const std::string& ns);
std::string NamespaceOf(const std::string& systemName);

}  // namespace vekps::tools::detail

#endif  // VEKPSLINK_TOOLS_LINK_OBJECTS_COMMON_H
