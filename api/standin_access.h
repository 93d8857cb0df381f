// standin_access.h: what the C API asks of the stand-in platform beyond the nine operations,
// each found at run time so that the library imports nothing else: the variable that selects
// the stand-in's namespace, and the stand-in's own removal of a namespace. One file per system
// (standin_access_posix.cpp, standin_access_win32.cpp).
#ifndef VEKPSLINK_API_STANDIN_ACCESS_H
#define VEKPSLINK_API_STANDIN_ACCESS_H

#include <cstdint>
#include <optional>
#include <string>

namespace vekctl::api {

// RTAPI_NAMESPACE as the stand-in of this system reads it; empty when unset.
std::optional<std::string> NamespaceVariable();
// Sets RTAPI_NAMESPACE where both the stand-in and getenv(3) read it, or removes it for an
// empty value. False when the environment cannot be changed.
bool SetNamespaceVariable(const std::optional<std::string>& value);

// RtStandInRemoveNamespace of the library that provides the platform's operations, or nullptr
// when that library has none (the real platform).
using RemoveNamespaceFunction = int32_t (*)(const char* namespaceName);
RemoveNamespaceFunction StandInRemoveNamespace();

}  // namespace vekctl::api

#endif  // VEKPSLINK_API_STANDIN_ACCESS_H
