// posix_call.h: system calls as the POSIX code of the project makes them, shared by the
// stand-in (platform/posix) and the library's MappedViewBytes (mapped_size_posix.cpp): retried
// while a signal interrupts them, and file descriptors that close themselves.
#ifndef VEKPSLINK_PLATFORM_POSIX_POSIX_CALL_H
#define VEKPSLINK_PLATFORM_POSIX_POSIX_CALL_H

#include <unistd.h>

#include <cerrno>

namespace vekps::posix {

// Calls a system call again while it fails with EINTR (signal(7): calls interrupted by a
// handler without SA_RESTART). The errno of the final failure is left for the caller.
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// Owns a file descriptor. close(2) is not retried on EINTR: on Linux the descriptor is
// released even then, and a retry could close one that another thread just opened.
class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) {
            const int savedErrno = errno;
            ::close(fd_);
            errno = savedErrno;
        }
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

}  // namespace vekps::posix

#endif  // VEKPSLINK_PLATFORM_POSIX_POSIX_CALL_H
