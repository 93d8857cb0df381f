// named_object.h: the named objects of the POSIX stand-in, files in /dev/shm: how an object's
// name becomes a file, how a new object is published, and one mapping of an object.
#ifndef VEKPSLINK_PLATFORM_POSIX_NAMED_OBJECT_H
#define VEKPSLINK_PLATFORM_POSIX_NAMED_OBJECT_H

#include "standin_common.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace rtapi_posix {

using rtapi_standin::Kind;

// One mapping of a named object. The file descriptor is closed as soon as the mapping exists:
// the mapping alone keeps the pages (mmap(2): closing the descriptor does not unmap).
class Object {
  public:
    Object(Kind kind, void* address, std::size_t length);
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    ~Object();

    Kind GetKind() const { return kind_; }
    void* Address() const { return address_; }
    // Events only: the spin window of a wait through this handle, which the event code sets
    // before the object is given a handle.
    long SpinNanos() const { return spinNanos_; }
    void SetSpinNanos(long nanos) { spinNanos_ = nanos; }

  private:
    Kind kind_;
    void* address_;
    std::size_t length_;
    long spinNanos_ = 0;
};

// With RTAPI_TRACE=1, says on standard error why `operation` ("open", "create") on `path`
// failed; an empty operation traces nothing. errno is kept.
void Trace(const char* operation, const std::string& path, const std::string& why);

// The full path of a named object, or "" when the name or the namespace is invalid.
std::string ObjectPath(Kind kind, const char* name);

// Opens a published object of at least `minimumSize` bytes; nullptr with errno ENOENT when
// there is none. `operation` names the attempt in a trace ("": no trace).
std::shared_ptr<Object> OpenPublished(Kind kind, const std::string& path, std::size_t minimumSize,
                                      const char* operation);

// Opens the object of that name, or creates and publishes it at `size` bytes when there is
// none. For an event, `initialWord` is stored in its first word before it is published.
std::shared_ptr<Object> OpenOrCreate(Kind kind, const std::string& path, std::size_t size,
                                     uint32_t initialWord);

// Removes every object of a namespace (null or "": the default one); the number removed, or
// -1 when the namespace name is invalid.
int32_t RemoveNamespace(const char* namespaceName);

}  // namespace rtapi_posix

#endif  // VEKPSLINK_PLATFORM_POSIX_NAMED_OBJECT_H
