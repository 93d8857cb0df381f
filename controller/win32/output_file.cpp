#include <windows.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "controller/error.h"
#include "controller/output_file.h"
#include "controller/printable.h"

namespace vekctl {

namespace {

std::wstring Wide(const std::string& path) {
    return std::filesystem::path(path).wstring();
}

// The words of the C library for the errors that a create, a write or a rename meets most, so
// that a message reads the same on every system (and as the fopen(3) of the readers words
// it); the system's own text for any other.
std::string SystemText(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return std::strerror(ENOENT);
        case ERROR_ACCESS_DENIED:
            return std::strerror(EACCES);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::strerror(ENOSPC);
        default:
            break;
    }
    return std::system_category().message(static_cast<int>(error));
}

bool Exists(DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

[[noreturn]] void InTheWayOf(const char* what, const std::string& path, const std::string& kind) {
    throw Failure(std::string("cannot ") + what + " " + ShownPath(path) + ": " +
                  (kind.empty() ? "something" : kind) +
                  " is in the way (remove it, or record to another name)");
}

[[noreturn]] void Refused(const char* what, const std::string& path, DWORD error) {
    if (Exists(error)) {
        InTheWayOf(what, path, InTheWay(path));
    }
    throw Failure(std::string("cannot ") + what + " " + ShownPath(path) + ": " + SystemText(error));
}

OutputFile::Identity IdentityOf(HANDLE handle, bool& known) {
    BY_HANDLE_FILE_INFORMATION info{};
    known = GetFileInformationByHandle(handle, &info) != 0;
    return OutputFile::Identity{
        info.dwVolumeSerialNumber,
        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

OutputFile OutputFile::Create(const std::string& path, uint32_t /*mode*/) {
    // CREATE_NEW fails on any name that exists, a symbolic link included, and never opens what
    // is there (CreateFileW). FILE_SHARE_DELETE lets the file be renamed while it is open. The
    // file takes the permissions that its folder hands down: Windows has no mode bits.
    const HANDLE handle =
        CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        Refused("create", path, GetLastError());
    }
    OutputFile file;
    file.handle_ = reinterpret_cast<intptr_t>(handle);
    bool known = false;
    file.id_ = IdentityOf(handle, known);
    return file;
}

bool OutputFile::Write(std::string_view bytes, std::string& why) {
    const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    while (!bytes.empty()) {
        const DWORD chunk =
            bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
            why = SystemText(GetLastError());
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool OutputFile::Truncate(uint64_t size) {
    const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

void OutputFile::Close() {
    if (handle_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = -1;
    }
}

void GiveName(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails where `to` exists (MoveFileExW).
    if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0)) {
        Refused("write", to, GetLastError());
    }
}

void ReplaceOwn(const std::string& from, const std::string& to, const OutputFile::Identity& own) {
    // The name is opened as itself, a link not followed (FILE_FLAG_OPEN_REPARSE_POINT), only to
    // ask which file it is.
    const HANDLE there =
        CreateFileW(Wide(to).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    bool known = false;
    const bool same = there != INVALID_HANDLE_VALUE && IdentityOf(there, known) == own && known;
    if (there != INVALID_HANDLE_VALUE) {
        CloseHandle(there);
    }
    if (!same) {
        DeleteFileW(Wide(from).c_str());
        throw Failure("cannot write " + ShownPath(to) + ": " +
                      (there == INVALID_HANDLE_VALUE
                           ? std::string("it was removed")
                           : "it is no longer the file that the recorder wrote (" + InTheWay(to) +
                                 " is in its place)"));
    }
    if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD error = GetLastError();
        DeleteFileW(Wide(from).c_str());
        Refused("write", to, error);
    }
}

void MakeFolder(const std::string& path, uint32_t /*mode*/) {
    if (!CreateDirectoryW(Wide(path).c_str(), nullptr)) {
        Refused("create the folder", path, GetLastError());
    }
}

std::string InTheWay(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // A name that cannot be looked at is for the create to refuse with its own reason.
        return "";
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return "a symbolic link";
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return "a directory";
    }
    return "a file";
}

}  // namespace vekctl
