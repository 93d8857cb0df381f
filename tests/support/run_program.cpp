// RunProgram: a program of the build run to its end, its output captured in two files of a
// temporary folder of its own that is removed again.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_support.h"

namespace vekps::test {

namespace {

// The file's text with Windows line ends ("\r\n", from a program whose standard streams are in
// text mode) read as "\n", so that tests compare the same text on every system.
std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.erase(at, 1);
    }
    return text;
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         int timeoutMs) {
    const ScopedFolder folder;
    const std::filesystem::path output = folder.Path() / "output";
    const std::filesystem::path error = folder.Path() / "error";

    ProgramResult result;
    PeerProcess process = PeerProcess::StartProgram(program, args, output.string(), error.string());
    result.exitCode = process.Wait(timeoutMs);
    result.output = ReadAll(output);
    result.error = ReadAll(error);
    return result;
}

}  // namespace vekps::test
