// no_system_calls.h: runs a piece of code where any system call is fatal.
//
// The code runs in a child made with fork(2) that first enters seccomp strict mode
// (seccomp(2), PR_SET_SECCOMP with SECCOMP_MODE_STRICT): from then on the kernel allows only
// read(2), write(2), _exit(2) and sigreturn(2), and kills the child with SIGKILL at any other
// call. The child reports through a pipe and leaves with the bare exit system call, since
// exit(3) would run handlers that make other calls. Linux only.
#ifndef VEKPSLINK_TESTS_SUPPORT_NO_SYSTEM_CALLS_H
#define VEKPSLINK_TESTS_SUPPORT_NO_SYSTEM_CALLS_H

#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vekps::test {

// ThreadSanitizer's runtime does not survive strict mode in a forked child (its own threads and
// system calls): a test that needs the child says so and is skipped there. The default and
// AddressSanitizer builds run it.
#if defined(__SANITIZE_THREAD__)
#define VEKPS_SKIP_WITHOUT_STRICT_MODE() \
    GTEST_SKIP() << "strict mode in a child does not work under ThreadSanitizer"
#else
#define VEKPS_SKIP_WITHOUT_STRICT_MODE() static_cast<void>(0)
#endif

// How the child ended.
enum class Outcome {
    Finished,    // the body ran to its end and gave true
    BodyFailed,  // the body ran to its end and gave false
    Killed,      // the kernel ended the child: a system call (or a crash)
    NotStarted,  // no child, or strict mode could not be entered
};

// Runs body() in the child under strict mode. The caller must hold no other threads that the
// body depends on: only the calling thread exists in the child.
template <typename Body>
Outcome RunWithoutSystemCalls(Body body) {
    int channel[2];
    if (::pipe(channel) != 0) {
        return Outcome::NotStarted;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return Outcome::NotStarted;
    }
    if (pid == 0) {
        ::close(channel[0]);
        char report = 'n';
        if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT, 0, 0, 0) == 0) {
            report = body() ? 'y' : 'f';
        }
        // write(2) and the exit system call are all that strict mode leaves.
        [[maybe_unused]] const ssize_t written = ::write(channel[1], &report, 1);
        ::syscall(SYS_exit, 0);
    }
    ::close(channel[1]);
    char report = 0;
    ssize_t got;
    do {
        got = ::read(channel[0], &report, 1);
    } while (got == -1 && errno == EINTR);
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    if (got != 1 || WIFSIGNALED(status)) {
        return Outcome::Killed;
    }
    return report == 'y'   ? Outcome::Finished
           : report == 'f' ? Outcome::BodyFailed
                           : Outcome::NotStarted;
}

}  // namespace vekps::test

#endif  // VEKPSLINK_TESTS_SUPPORT_NO_SYSTEM_CALLS_H
