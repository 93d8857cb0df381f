// MappedViewBytes on Linux: the process's own memory map, /proc/self/maps (proc(5)).
//
// Each line of the map is one mapping: "<start>-<end> <perms> <offset> <dev> <inode> <path>",
// with start and end in hexadecimal and the fourth character of perms 's' for a shared
// mapping and 'p' for a private one. A region of a shared memory is a shared mapping of its
// file whose end the kernel rounds up to a whole page (mmap(2)).
#include "mapped_size.h"
#include "posix_call.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace vekps {
namespace {

// Reads one line's leading fields, a character at a time, so that lines of any length (long
// paths) need no buffer of their own.
class MapLineParser {
  public:
    // Feeds one character; true when a whole line has been read.
    bool Feed(char c) {
        if (c == '\n') {
            return true;
        }
        switch (field_) {
            case Field::Start:
                if (c == '-') {
                    field_ = Field::End;
                } else {
                    Digit(c, &start_);
                }
                break;
            case Field::End:
                if (c == ' ') {
                    field_ = Field::Perms;
                } else {
                    Digit(c, &end_);
                }
                break;
            case Field::Perms:
                if (c == ' ') {
                    field_ = Field::Rest;
                } else if (permIndex_++ == 3) {
                    shared_ = c == 's';
                }
                break;
            case Field::Rest:
                break;
        }
        return false;
    }

    // The view's bytes from address on, when this line's mapping holds the address; 0 when it
    // does not, or when the line was not what proc(5) describes.
    uint64_t BytesFrom(uintptr_t address) const {
        if (!valid_ || field_ != Field::Rest || !shared_ || address < start_ || address >= end_) {
            return 0;
        }
        return static_cast<uint64_t>(end_ - address);
    }
    // Whether this line's mapping holds the address, whatever kind it is.
    bool Holds(uintptr_t address) const {
        return valid_ && field_ == Field::Rest && address >= start_ && address < end_;
    }

    void Reset() { *this = MapLineParser(); }

  private:
    enum class Field { Start, End, Perms, Rest };

    void Digit(char c, uintptr_t* value) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            valid_ = false;
            return;
        }
        *value = *value * 16 + digit;
    }

    Field field_ = Field::Start;
    uintptr_t start_ = 0;
    uintptr_t end_ = 0;
    int permIndex_ = 0;
    bool shared_ = false;
    bool valid_ = true;
};

}  // namespace

uint64_t MappedViewBytes(const void* address) {
    const auto wanted = reinterpret_cast<uintptr_t>(address);
    const posix::UniqueFd fd(
        posix::RetryOnEintr([] { return ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC); }));
    if (!fd.Valid()) {
        return 0;  // no /proc: the system cannot tell
    }
    MapLineParser line;
    uint64_t result = 0;
    char buffer[4096];
    bool found = false;
    while (!found) {
        const ssize_t got =
            posix::RetryOnEintr([&] { return ::read(fd.Get(), buffer, sizeof buffer); });
        if (got <= 0) {
            break;
        }
        for (ssize_t i = 0; i < got && !found; ++i) {
            if (line.Feed(buffer[i])) {
                if (line.Holds(wanted)) {
                    // The mappings are listed in address order and never overlap: the first
                    // that holds the address is the one.
                    result = line.BytesFrom(wanted);
                    found = true;
                }
                line.Reset();
            }
        }
    }
    return result;
}

}  // namespace vekps
