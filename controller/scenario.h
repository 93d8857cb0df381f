// scenario.h: the scenario file that `vek-controller run` plays (scenario.cpp describes its
// lines), read and checked whole before anything is opened.
#ifndef VEKPSLINK_CONTROLLER_SCENARIO_H
#define VEKPSLINK_CONTROLLER_SCENARIO_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/place.h"
#include "exchange/field_table.h"

namespace vekctl {

enum class Action { Post, ExpectEcho, Set, Expect, WaitReady, Sleep };

// One line of a scenario, checked.
struct Step {
    std::size_t line = 0;
    Action action = Action::Sleep;
    int32_t code = 0;
    uint32_t ms = 0;        // a time-out or a sleep
    uint32_t repostMs = 0;  // a post: post again after this long until echoed; 0 posts once
    Place path;
    const vekps::ControlWordInfo* controlWord = nullptr;  // an expect of the control block
    std::vector<uint32_t> words;
    std::vector<int32_t> values;
};

// The ready word that a wait-ready names: NextDieReady or NextBinReady, the words that the
// controller clears once it has taken the record. Throws UsageError for any other name.
const vekps::FieldInfo& ParseReadyWord(std::string_view name);

// Reads a scenario file (a regular file, no line longer than MaxLineBytes: input_file.h).
// Throws UsageError "FILE:LINE: why" for a line it cannot play, and "FILE: why" for a file it
// cannot read; text of the file in the message is escaped and cut short.
std::vector<Step> ReadScenario(const std::string& file);

// A step that did not go as its line expects: the line, and why ("expect NextDie: got 1 2 3 4,
// want 5 6 7 8").
struct StepFailure {
    std::size_t line = 0;
    std::string why;
};

// What a scenario came to: how many steps it played, and the failures in the order they came.
struct ScenarioResult {
    std::size_t steps = 0;
    std::vector<StepFailure> failures;
};

// Reads the scenario, then plays it over the link as the controller. A failed expectation does
// not end the run: it is told to `failed` (if given) as it happens, and kept in the result.
// Throws UsageError for a scenario it cannot read, Failure for a link it cannot open (error.h).
ScenarioResult RunScenario(const std::string& file,
                           const std::function<void(const StepFailure&)>& failed = {});

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_SCENARIO_H
