// standin_names.h (Win32): the kernel names of the Win32 stand-in's named objects. The stand-in
// (rtapi_win32.cpp) names its objects through this header alone; the tools ask it for the names
// through the functions of rtapi_standin.h (RtStandInObjectName, ...).
#ifndef VEKPSLINK_PLATFORM_WIN32_STANDIN_NAMES_H
#define VEKPSLINK_PLATFORM_WIN32_STANDIN_NAMES_H

#include <string>
#include <string_view>

#include "standin_common.h"

namespace rtapi_standin {

// Every named object lives in the session's own directory of names ("Local\"), named
// "rtapi.<namespace>:<kind tag><name>".
inline constexpr std::string_view KernelNamePrefix = "Local\\rtapi.";

// The kernel name of object `name` of namespace ns (null or empty: the default one), or ""
// when the name or the namespace is invalid. A name may hold anything but '\', which Win32
// reserves for its directories of names.
inline std::string KernelName(const char* ns, Kind kind, const char* name) {
    return QualifiedName(NamespacePrefix(KernelNamePrefix, ns), kind, name, '\\');
}

// What the system calls its objects, for the names that the stand-in tells (standin_names.cpp):
// the start of every object's name, and the name of one object.
inline constexpr std::string_view SystemNamePrefix = KernelNamePrefix;
inline std::string SystemName(const char* ns, Kind kind, const char* name) {
    return KernelName(ns, kind, name);
}

}  // namespace rtapi_standin

#endif  // VEKPSLINK_PLATFORM_WIN32_STANDIN_NAMES_H
