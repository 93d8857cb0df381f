// trace_fuzz: the trace reader (controller/trace/format.cpp) on any bytes, under
// libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
//
// An input is a trace file of any format version (seed_05 is an observer's trace of version 2,
// with a fresh line and whole and why on every handshake), or, when it begins with "index\n", a
// folder of pieces: the bytes up to the first "\n--\n" are the folder's index.json, the rest is
// its piece-0001.jsonl. Reading
// must end in a trace or in a Failure whose message is one short printable line; any other
// exception, a crash or a sanitizer's report is a fault.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string_view>

#include "controller/error.h"
#include "controller/trace/format.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace vekps::fuzz;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view FolderMark = "index\n";
    constexpr std::string_view Separator = "\n--\n";
    std::string path;
    if (bytes.substr(0, FolderMark.size()) == FolderMark) {
        const std::string_view rest = bytes.substr(FolderMark.size());
        const std::size_t split = rest.find(Separator);
        std::filesystem::create_directories(InputFolder() / "pieces");
        WriteInput("pieces/index.json", rest.substr(0, split));
        WriteInput("pieces/piece-0001.jsonl",
                   split == std::string_view::npos ? "" : rest.substr(split + Separator.size()));
        path = (InputFolder() / "pieces").string();
    } else {
        path = WriteInput("trace.jsonl", bytes);
    }
    try {
        vekctl::trace::ReadTrace(path);
    } catch (const vekctl::Failure& failure) {
        CheckMessage(failure.what(), path.size() + 32);
    }
    return 0;
}
