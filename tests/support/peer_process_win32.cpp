// PeerProcess on Win32: CreateProcessA of this very executable, WaitForSingleObject with a
// time-out to collect it, TerminateProcess for one that does not end.
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>

namespace vekps::test {

namespace {

// The path of the running executable (GetModuleFileNameA of the process's own module).
std::string SelfPath() {
    char buffer[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
    return length > 0 && length < sizeof(buffer) ? std::string(buffer, length) : std::string();
}

// Appends one argument so that the C runtime's parser (CommandLineToArgvW rules) gives it back
// unchanged: quoted when it is empty or holds blanks or quotes, a quote escaped with a
// backslash, and backslashes doubled only where a quote follows them.
void AppendArgument(std::string& commandLine, const std::string& argument) {
    if (!commandLine.empty()) {
        commandLine.push_back(' ');
    }
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        commandLine.append(argument);
        return;
    }
    commandLine.push_back('"');
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            commandLine.append(2 * backslashes + 1, '\\');
        } else {
            commandLine.append(backslashes, '\\');
        }
        backslashes = 0;
        commandLine.push_back(c);
    }
    commandLine.append(2 * backslashes, '\\');
    commandLine.push_back('"');
}

// How often a start that Wine lost while loading the child is tried, and the pause between.
constexpr int StartAttempts = 5;
constexpr DWORD StartRetryMs = 50;

HANDLE AsHandle(std::intptr_t process) {
    return reinterpret_cast<HANDLE>(process);
}

}  // namespace

std::string SelfProgram() {
    return SelfPath();
}

PeerProcess PeerProcess::Start(const std::string& role, const std::vector<std::string>& args) {
    const std::string self = SelfPath();
    if (self.empty()) {
        ADD_FAILURE() << "cannot start peer role '" << role << "': no module file name";
        return {};
    }
    std::vector<std::string> words{"--vekps-peer=" + role};
    words.insert(words.end(), args.begin(), args.end());
    return StartProgram(self, words);
}

PeerProcess PeerProcess::StartProgram(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::string& outputFile, const std::string& errorFile) {
    PeerProcess peer;
    std::string path = program;
    if (program.find_first_of("/\\") == std::string::npos) {
        const std::string self = SelfPath();
        path = self.substr(0, self.find_last_of("/\\") + 1) + program;
    }
    std::string commandLine;
    AppendArgument(commandLine, path);
    for (const std::string& arg : args) {
        AppendArgument(commandLine, arg);
    }

    // The child writes to our standard output and error, or to the files named: they are
    // handed over explicitly, which needs them inheritable. The child inherits the process
    // environment, and so the namespace (lpEnvironment null).
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto stream = [&inheritable](const std::string& file, DWORD standard) {
        if (file.empty()) {
            return ::GetStdHandle(standard);
        }
        return ::CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = stream(outputFile, STD_OUTPUT_HANDLE);
    startup.hStdError = stream(errorFile, STD_ERROR_HANDLE);
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
    }
    PROCESS_INFORMATION info{};
    // Wine reports a child that ended while it was being loaded, before any of its own code
    // ran, as ERROR_INTERNAL_ERROR; it happens now and then when many programs start at once,
    // and such a start is tried again.
    bool started = false;
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 1;; ++attempt) {
        started = ::CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                   nullptr, nullptr, &startup, &info) != 0;
        error = ::GetLastError();
        if (started || error != ERROR_INTERNAL_ERROR || attempt == StartAttempts) {
            break;
        }
        ::Sleep(StartRetryMs);
    }
    // The child has its own copies of the files now.
    if (!outputFile.empty() && startup.hStdOutput != INVALID_HANDLE_VALUE) {
        ::CloseHandle(startup.hStdOutput);
    }
    if (!errorFile.empty() && startup.hStdError != INVALID_HANDLE_VALUE) {
        ::CloseHandle(startup.hStdError);
    }
    if (!started) {
        ADD_FAILURE() << "cannot start " << path << ": CreateProcessA error " << error;
        return peer;
    }
    ::CloseHandle(info.hThread);
    peer.process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
    return peer;
}

void PeerProcess::KillAndReap() {
    if (process_ != 0) {
        const HANDLE process = AsHandle(std::exchange(process_, 0));
        ::TerminateProcess(process, 1);
        ::WaitForSingleObject(process, INFINITE);
        ::CloseHandle(process);
    }
}

int PeerProcess::Wait(int timeoutMs) {
    if (process_ == 0) {
        return -1;
    }
    const HANDLE process = AsHandle(process_);
    if (::WaitForSingleObject(process, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        KillAndReap();
        return -1;
    }
    DWORD code = 0;
    const bool known = ::GetExitCodeProcess(process, &code) != 0;
    ::CloseHandle(process);
    process_ = 0;
    // A process that an exception ended exits with its NTSTATUS (0xC0000005 for an access
    // violation): that is the abnormal end that a signal is on POSIX.
    if (!known || (code & 0xC0000000u) == 0xC0000000u) {
        return -1;
    }
    return static_cast<int>(code);
}

bool ProcessGone(long long id) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        return true;
    }
    const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

long long PeerProcess::ProcessId() const {
    return process_ == 0
               ? 0
               : static_cast<long long>(::GetProcessId(reinterpret_cast<HANDLE>(process_)));
}

long long OwnProcessId() {
    return static_cast<long long>(::GetCurrentProcessId());
}

}  // namespace vekps::test
