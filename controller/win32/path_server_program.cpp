// The path server under test as a child process in a job object of its own.
//
// A process that a member of a job creates is in the job too, unless the job allows it to break
// away, which this one does not. The process is created suspended and assigned to the job
// before its first instruction runs, so that nothing it starts can escape; TerminateJobObject
// ends every member at once. The job is made with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, so that
// its members end with the job's last handle also when this process itself ends without a
// stop. Windows has no polite request that a process without a console or a window takes, so
// there is no SIGTERM step.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "controller/error.h"
#include "controller/input_file.h"
#include "controller/path_server_program.h"
#include "rtapi_standin.h"

namespace vekctl {

namespace {

constexpr auto StopPoll = std::chrono::milliseconds(5);
// The exit code that TerminateJobObject gives the job's members.
constexpr UINT StopExitCode = 1;

HANDLE AsHandle(long long value) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value));
}

long long AsValue(HANDLE handle) {
    return static_cast<long long>(reinterpret_cast<intptr_t>(handle));
}

std::string ErrorText(DWORD error) {
    char text[256] = {};
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                         0, text, sizeof text, nullptr);
    std::string why(text, length);
    while (!why.empty() && std::isspace(static_cast<unsigned char>(why.back())) != 0) {
        why.pop_back();
    }
    return why.empty() ? "error " + std::to_string(error)
                       : why + " (error " + std::to_string(error) + ")";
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
        commandLine.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        commandLine.push_back(c);
    }
    commandLine.append(2 * backslashes, '\\');
    commandLine.push_back('"');
}

bool SameName(const std::string& entry, const std::string& name) {
    return entry.size() > name.size() && entry[name.size()] == '=' &&
           std::equal(name.begin(), name.end(), entry.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           });
}

// This process's environment block with RTAPI_NAMESPACE set to ns: its entries sorted by
// name without regard to case, as CreateProcess documents the block, each ended by a NUL and
// the whole by another.
std::string EnvironmentBlock(const std::string& ns) {
    const std::string name = RTAPI_NAMESPACE_VARIABLE;
    std::vector<std::string> entries;
    if (char* const block = ::GetEnvironmentStringsA()) {
        for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) {
            if (!SameName(entry, name)) {
                entries.emplace_back(entry);
            }
        }
        ::FreeEnvironmentStringsA(block);
    }
    entries.push_back(name + "=" + ns);
    std::sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) {
                                                return std::toupper(static_cast<unsigned char>(x)) <
                                                       std::toupper(static_cast<unsigned char>(y));
                                            });
    });
    std::string text;
    for (const std::string& entry : entries) {
        text += entry;
        text.push_back('\0');
    }
    text.push_back('\0');
    return text;
}

ProgramEnd EndOf(DWORD code) {
    ProgramEnd end;
    // An exception ends a process with its NTSTATUS (0xC0000005 for an access violation): the
    // abnormal end that a signal is on POSIX.
    if ((code & 0xC0000000u) == 0xC0000000u) {
        char text[64];
        std::snprintf(text, sizeof text, "ended with exception 0x%08lX",
                      static_cast<unsigned long>(code));
        end.text = text;
    } else {
        end.text = "exited with status " + std::to_string(code);
    }
    end.exitStatus = static_cast<int>(code);
    return end;
}

// The members of a job that have not ended, as their ids; an empty list when none is left.
// ActiveProcesses counts them, and JobObjectBasicProcessIdList names them where the system
// lists them.
std::vector<std::string> Remaining(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                    sizeof accounting, nullptr) == 0) {
        return {"(whose ids cannot be listed: " + ErrorText(::GetLastError()) + ")"};
    }
    if (accounting.ActiveProcesses == 0) {
        return {};
    }
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[63];
    } ids{};
    std::vector<std::string> members;
    if (::QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr) !=
        0) {
        for (DWORD k = 0; k < ids.list.NumberOfProcessIdsInList; ++k) {
            members.push_back(std::to_string(ids.list.ProcessIdList[k]));
        }
    }
    while (members.size() < accounting.ActiveProcesses) {
        members.push_back("(unnamed)");
    }
    return members;
}

// A copy of a standard handle that the child inherits; the handle itself when it is none.
HANDLE Inheritable(DWORD standard) {
    const HANDLE handle = ::GetStdHandle(standard);
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        ::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                          DUPLICATE_SAME_ACCESS) == 0) {
        return nullptr;
    }
    return copy;
}

// How often a start that Wine lost while loading the child is tried, and the pause between.
constexpr int StartAttempts = 5;
constexpr DWORD StartRetryMs = 50;

// CreateProcessA of a suspended child that inherits the handles in startup; the error in
// error when it fails. Wine reports a child that ended while it was being loaded, before any
// of its own code ran, as ERROR_INTERNAL_ERROR; it happens now and then when many programs
// start at once, and such a start is tried again.
bool CreateSuspended(std::string& commandLine, char* environment, STARTUPINFOA& startup,
                     PROCESS_INFORMATION& info, DWORD& error) {
    for (int attempt = 1;; ++attempt) {
        if (::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                             environment, nullptr, &startup, &info) != 0) {
            return true;
        }
        error = ::GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == StartAttempts) {
            return false;
        }
        ::Sleep(StartRetryMs);
    }
}

}  // namespace

void PathServerProgram::Launch() {
    const auto cannot = [this](DWORD error) {
        return Failure("cannot start the path server " + Excerpt(Name()) + ": " + ErrorText(error));
    };
    std::string commandLine;
    for (const std::string& word : command_) {
        AppendArgument(commandLine, word);
    }
    std::string environment;
    if (namespace_) {
        environment = EnvironmentBlock(*namespace_);
    }

    const HANDLE job = ::CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) {
        throw cannot(::GetLastError());
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ==
        0) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(job);
        throw cannot(error);
    }

    // The child's standard output is this process's standard error, and its input and error
    // are this process's: copies made inheritable for it, which this process closes again.
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = Inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = Inheritable(STD_ERROR_HANDLE);
    startup.hStdError = Inheritable(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    // The application name is left out, so that the program is looked for as a command line's
    // first word is: beside this program, in the current folder, the system's and then PATH.
    DWORD createError = ERROR_SUCCESS;
    const bool created = CreateSuspended(commandLine, namespace_ ? environment.data() : nullptr,
                                         startup, info, createError);
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle != nullptr) {
            ::CloseHandle(handle);
        }
    }
    if (!created) {
        ::CloseHandle(job);
        throw cannot(createError);
    }
    if (::AssignProcessToJobObject(job, info.hProcess) == 0) {
        const DWORD error = ::GetLastError();
        ::TerminateProcess(info.hProcess, StopExitCode);
        ::WaitForSingleObject(info.hProcess, INFINITE);
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
        ::CloseHandle(job);
        throw cannot(error);
    }
    ::ResumeThread(info.hThread);
    ::CloseHandle(info.hThread);
    process_ = AsValue(info.hProcess);
    group_ = AsValue(job);
}

std::optional<ProgramEnd> PathServerProgram::End() {
    if (process_ != 0 && !ended_ && ::WaitForSingleObject(AsHandle(process_), 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(AsHandle(process_), &code);
        ended_ = EndOf(code);
    }
    return ended_;
}

ProgramStop PathServerProgram::Stop() {
    ProgramStop stop;
    if (group_ == 0) {
        stop.end = ended_;
        return stop;
    }
    const HANDLE job = AsHandle(group_);
    const HANDLE process = AsHandle(process_);
    const bool running = !End();
    if (running || !Remaining(job).empty()) {
        if (::TerminateJobObject(job, StopExitCode) == 0) {
            stop.outlived = "cannot end its job: " + ErrorText(::GetLastError());
        } else {
            const auto until = std::chrono::steady_clock::now() + ProgramGrace;
            ::WaitForSingleObject(process, static_cast<DWORD>(ProgramGrace.count()));
            std::vector<std::string> members = Remaining(job);
            while (!members.empty() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(StopPoll);
                members = Remaining(job);
            }
            if (!members.empty()) {
                stop.outlived =
                    std::to_string(members.size()) +
                    (members.size() == 1 ? " process of its job" : " processes of its job") +
                    " outlived TerminateJobObject by " + std::to_string(ProgramGrace.count()) +
                    " ms:";
                for (std::size_t k = 0; k < members.size(); ++k) {
                    stop.outlived += (k == 0 ? " " : ", ") + members[k];
                }
            }
        }
        if (running && ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            ProgramEnd end;
            end.exitStatus = static_cast<int>(StopExitCode);
            end.text = "was ended with its job";
            ended_ = end;
        }
    }
    ::CloseHandle(process);
    // The job's last handle: with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE whatever is left of it is
    // ended once more.
    ::CloseHandle(job);
    process_ = 0;
    group_ = 0;
    stop.end = ended_;
    return stop;
}

}  // namespace vekctl
