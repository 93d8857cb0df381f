// scenario_fuzz: the scenario reader of `vek-controller run` (controller/scenario_file.cpp)
// on any bytes, under libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
//
// Each input is a scenario file. Reading must end in its steps or in a UsageError whose message
// is one short printable line; any other exception, a crash or a sanitizer's report is a fault.
// The reader opens nothing of the link, so no platform is needed beneath it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "controller/error.h"
#include "controller/scenario.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace vekps::fuzz;
    const std::string path =
        WriteInput("scenario.txt", std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        vekctl::ReadScenario(path);
    } catch (const vekctl::UsageError& error) {
        CheckMessage(error.what(), path.size());
    }
    return 0;
}
