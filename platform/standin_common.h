// standin_common.h: what the POSIX and the Win32 stand-ins share, so that both follow one set of
// rules: which namespace is chosen, how an object name and a namespace become a name of the
// system, and the table that turns our handles into objects. Each stand-in's own naming (its
// system prefix, where its objects live) is in standin_names.h of its folder. All of this is
// the stand-ins' own: everyone else knows them through rtapi_standin.h.
#ifndef VEKPSLINK_PLATFORM_STANDIN_COMMON_H
#define VEKPSLINK_PLATFORM_STANDIN_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "rtapi.h"
#include "rtapi_standin.h"

namespace rtapi_standin {

inline constexpr std::string_view DefaultNamespace = RTAPI_DEFAULT_NAMESPACE;
inline constexpr char NamespaceEnd = ':';  // never part of a namespace name
// With these, every system name stays far below NAME_MAX (255) and MAX_PATH (260).
inline constexpr std::size_t MaxNameLength = 160;
inline constexpr std::size_t MaxNamespaceLength = RTAPI_MAX_NAMESPACE_LENGTH;

// Shared memories and events live apart, so the same name can be one of each.
enum class Kind { SharedMemory = RTAPI_STANDIN_SHARED_MEMORY, Event = RTAPI_STANDIN_EVENT };

inline std::string_view KindTag(Kind kind) {
    return kind == Kind::SharedMemory ? "shm." : "evt.";
}

// The kind that the value of an exported function's argument names, or nothing.
inline std::optional<Kind> KindOf(int32_t value) {
    if (value == RTAPI_STANDIN_SHARED_MEMORY || value == RTAPI_STANDIN_EVENT) {
        return static_cast<Kind>(value);
    }
    return std::nullopt;
}

inline bool ValidNamespace(std::string_view ns) {
    if (ns.empty() || ns.size() > MaxNamespaceLength) {
        return false;
    }
    for (const char c : ns) {
        if (!RtStandInNamespaceCharacter(c)) {
            return false;
        }
    }
    return true;
}

// The namespace that a value of RTAPI_NAMESPACE_VARIABLE selects: the value itself, or the
// default namespace when the variable is unset (null) or empty.
inline std::string_view ChosenNamespace(const char* value) {
    return value == nullptr || *value == '\0' ? DefaultNamespace : std::string_view(value);
}

// "<systemPrefix><namespace>:" for a namespace (null or empty: the default one), or "" when the
// namespace name is invalid. Since ':' cannot be part of a namespace, the prefix of namespace
// "a" never matches an object of namespace "a.b", and a system name maps back to exactly one
// (namespace, kind, name).
inline std::string NamespacePrefix(std::string_view systemPrefix, const char* ns) {
    const std::string_view chosen = ChosenNamespace(ns);
    if (!ValidNamespace(chosen)) {
        return {};
    }
    std::string prefix(systemPrefix);
    prefix.append(chosen).push_back(NamespaceEnd);
    return prefix;
}

// "<namespacePrefix><kind tag><name>", or "" when the prefix is "" (an invalid namespace) or
// the name is null, empty, too long or holds the character that the system reserves for its
// directories.
inline std::string QualifiedName(const std::string& namespacePrefix, Kind kind, const char* name,
                                 char reserved) {
    if (namespacePrefix.empty() || name == nullptr) {
        return {};
    }
    const std::string_view text(name);
    if (text.empty() || text.size() > MaxNameLength ||
        text.find(reserved) != std::string_view::npos) {
        return {};
    }
    std::string qualified(namespacePrefix);
    qualified.append(KindTag(kind)).append(text);
    return qualified;
}

// The namespace of a system name that begins with "<systemPrefix><namespace>:", or nothing
// for a name of no namespace: the inverse of NamespacePrefix.
inline std::optional<std::string_view> NamespaceOfName(std::string_view systemPrefix,
                                                       std::string_view systemName) {
    if (!systemName.starts_with(systemPrefix)) {
        return std::nullopt;
    }
    const std::string_view rest = systemName.substr(systemPrefix.size());
    const std::size_t end = rest.find(NamespaceEnd);
    if (end == std::string_view::npos || !ValidNamespace(rest.substr(0, end))) {
        return std::nullopt;
    }
    return rest.substr(0, end);
}

// A name as the exported functions give it (rtapi_standin.h), the way snprintf(3) does: its
// length, and as much of it as fits into buffer with a NUL after it; -1 for no name (empty).
inline int32_t GiveName(std::string_view name, char* buffer, uint32_t bufferBytes) {
    if (name.empty()) {
        return -1;
    }
    if (buffer != nullptr && bufferBytes > 0) {
        const std::size_t copied = name.size() < bufferBytes ? name.size() : bufferBytes - 1;
        name.copy(buffer, copied);
        buffer[copied] = '\0';
    }
    return static_cast<int32_t>(name.size());
}

// The process-local table of handles. Handles are small integers from a counter that is never
// reset, so they are never 0, never (void*)-1 and never reused (Win32 itself reuses handle
// values): a stale handle can only be unknown, never someone else's object. Objects are held
// by shared_ptr, so that a wait keeps its object alive while another thread closes the handle.
template <typename Object>
class HandleTable {
  public:
    RtHandle Add(std::shared_ptr<Object> object) {
        const std::lock_guard<std::mutex> lock(mutex_);
        // On a 32-bit system that has opened four billion objects the counter runs out here,
        // before it reaches (void*)-1.
        if (next_ == UINTPTR_MAX) {
            return nullptr;
        }
        const std::uintptr_t value = next_++;
        objects_.emplace(value, std::move(object));
        return reinterpret_cast<RtHandle>(value);
    }

    // The object of a handle, or nullptr when the handle is unknown or of another kind.
    std::shared_ptr<Object> Find(RtHandle handle, Kind kind) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == objects_.end() || it->second->GetKind() != kind) {
            return nullptr;
        }
        return it->second;
    }

    // The caller drops the object after the lock is released, so that unmapping and closing
    // run outside it.
    std::shared_ptr<Object> Remove(RtHandle handle) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == objects_.end()) {
            return nullptr;
        }
        std::shared_ptr<Object> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> objects_;
    std::uintptr_t next_ = 1;
};

// The process's one table of handles, which is never destroyed. An operation may still run
// while the process ends: exit(3) runs the destructors of static objects while other threads
// go on, so a thread that is still waiting or closing would find the table gone, and on Win32
// ExitProcess ends the other threads wherever they are, perhaps inside the table's lock, before
// the DLL's destructors run (DllMain, DLL_PROCESS_DETACH), so that a destructor could find the
// lock held for good. The system takes back the memory, the mappings and the kernel handles
// with the process.
template <typename Object>
HandleTable<Object>& ProcessHandles() {
    static HandleTable<Object>* const table = new HandleTable<Object>;
    return *table;
}

}  // namespace rtapi_standin

#endif  // VEKPSLINK_PLATFORM_STANDIN_COMMON_H
