// namespace_variable.h: RTAPI_NAMESPACE where the stand-in of this system reads it, for what
// opens the link's objects in a namespace that the process's environment does not select (the
// controller API's open, the Windows look at the objects).
//
// Interface
//   NamespaceVariable()      the variable as the stand-in reads it; nullopt when it is unset.
//   SetNamespaceVariable(v)  sets it where both the stand-in and getenv(3) read it, or removes it
//                            for nullopt; false when the environment cannot be changed.
//   NamespaceScope scope(v)  sets it for the scope and puts back what it was at the scope's end;
//                            scope.Set() says whether the setting took.
//
// POSIX (posix/namespace_variable.cpp): the process environment, which the stand-in reads with
// getenv(3). Windows (win32/namespace_variable.cpp): the stand-in reads the process environment
// (GetEnvironmentVariableA) and getenv(3) the C runtime's copy, which the core's messages read,
// so both are set.
#ifndef VEKPSLINK_TOOLS_NAMESPACE_VARIABLE_H
#define VEKPSLINK_TOOLS_NAMESPACE_VARIABLE_H

#include <optional>
#include <string>

namespace vekps::tools {

std::optional<std::string> NamespaceVariable();
bool SetNamespaceVariable(const std::optional<std::string>& value);

class NamespaceScope {
  public:
    explicit NamespaceScope(const std::optional<std::string>& value)
        : previous_(NamespaceVariable()), set_(SetNamespaceVariable(value)) {}
    ~NamespaceScope() { SetNamespaceVariable(previous_); }
    NamespaceScope(const NamespaceScope&) = delete;
    NamespaceScope& operator=(const NamespaceScope&) = delete;

    bool Set() const { return set_; }

  private:
    std::optional<std::string> previous_;
    bool set_;
};

}  // namespace vekps::tools

#endif  // VEKPSLINK_TOOLS_NAMESPACE_VARIABLE_H
