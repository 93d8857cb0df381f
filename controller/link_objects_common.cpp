// The parts of link_objects that are the same on every system: the size rule, whose system's
// answer comes from MappedViewBytes and its judgement from ViewHolds (platform/mapped_size.h),
// so that a tool refuses exactly the blocks that the link's Init refuses; the rule of namespace
// names; and the stand-in's names of the objects (rtapi_standin.h).
#include <cstdlib>
#include <string>

#include "link_objects.h"
#include "link_objects_common.h"
#include "mapped_size.h"
#include "rtapi_standin.h"

namespace vekps::tools {

std::string TooSmallVerdict(uint64_t bytes, uint64_t neededBytes) {
    return "too small: " + std::to_string(bytes) + " bytes, the link needs " +
           std::to_string(neededBytes) + "; Init refuses it";
}

std::optional<std::string> RefusedView(const void* address, uint64_t neededBytes) {
    const uint64_t view = MappedViewBytes(address);
    if (ViewHolds(view, neededBytes)) {
        return std::nullopt;
    }
    return TooSmallVerdict(view, neededBytes);
}

bool ValidNamespaceName(const std::string& ns, std::string* why) {
    if (ns.empty()) {
        *why = "the namespace name is empty";
        return false;
    }
    if (ns.size() > RTAPI_MAX_NAMESPACE_LENGTH) {
        *why = "the namespace name is " + std::to_string(ns.size()) + " characters, the limit is " +
               std::to_string(RTAPI_MAX_NAMESPACE_LENGTH);
        return false;
    }
    for (const char c : ns) {
        if (!RtStandInNamespaceCharacter(c)) {
            *why = "a namespace name holds only A-Z a-z 0-9 _ . -";
            return false;
        }
    }
    return true;
}

// Read with getenv(3). The Win32 stand-in reads the process environment
// (GetEnvironmentVariableA), which is what getenv(3) gives there too until the program itself
// changes a variable, and namespace_variable.h changes both.
std::string NamespaceOfEnvironment() {
    const char* value = std::getenv(RTAPI_NAMESPACE_VARIABLE);
    return value == nullptr || *value == '\0' ? RTAPI_DEFAULT_NAMESPACE : value;
}

namespace detail {
namespace {

// One of the stand-in's answers of a name (rtapi_standin.h), asked again with room enough when
// the first buffer was too short; "" for no name.
template <typename Ask>
std::string Answer(Ask ask) {
    std::string name(256, '\0');
    int32_t length = ask(name.data(), static_cast<uint32_t>(name.size()));
    if (length >= 0 && static_cast<std::size_t>(length) >= name.size()) {
        name.assign(static_cast<std::size_t>(length) + 1, '\0');
        length = ask(name.data(), static_cast<uint32_t>(name.size()));
    }
    if (length < 0 || static_cast<std::size_t>(length) >= name.size()) {
        return {};
    }
    name.resize(static_cast<std::size_t>(length));
    return name;
}

}  // namespace

std::string ObjectName(const std::string& ns, const LinkObjectInfo& info) {
    const RtStandInFunctions* standIn = RtStandInFind();
    if (standIn == nullptr) {
        return {};
    }
    return Answer([&](char* buffer, uint32_t bytes) {
        return standIn->objectName(ns.c_str(), StandInKind(info), info.name, buffer, bytes);
    });
}

std::string NamespaceStart(const std::string& ns) {
    const RtStandInFunctions* standIn = RtStandInFind();
    if (standIn == nullptr) {
        return {};
    }
    return Answer([&](char* buffer, uint32_t bytes) {
        return standIn->namespaceName(ns.c_str(), buffer, bytes);
    });
}

std::string NamespaceOf(const std::string& systemName) {
    const RtStandInFunctions* standIn = RtStandInFind();
    if (standIn == nullptr) {
        return {};
    }
    return Answer([&](char* buffer, uint32_t bytes) {
        return standIn->namespaceOf(systemName.c_str(), buffer, bytes);
    });
}

}  // namespace detail
}  // namespace vekps::tools
