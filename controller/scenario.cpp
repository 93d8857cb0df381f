// run SCENARIO: plays a small scenario file line by line as the system controller.
//
//   # a comment; blank lines are skipped
//   set SortStatus[0] 7              set a controller field (--force, before the field or
//                                    after the values, for any other; a ready word takes 0)
//   post 101                         store the command code and signal the path server
//   post 100 --repost 50 [MS]        post, and post again every 50 ms until the path server
//                                    echoes the code (5000 ms unless given): the start-up
//                                    against a path server whose Init may come later
//   expect-echo 101 [MS]             wait for the echo (5000 ms unless given), compare it
//   wait-ready NextDieReady [MS]     wait until the ready word is 1, then clear it, as the
//                                    controller does once it has taken the record
//   expect NextDie 1 2 3 4           compare words of the data block, or a word of the
//                                    control block (expect EchoCode 101)
//   sleep 50                         pause, in milliseconds
//
// The whole file is read and checked before anything is opened, so a malformed line changes
// nothing. Each failed expectation is told with its line number and the run goes on.
#include "controller/scenario.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "controller/controller_link.h"
#include "controller/input_file.h"
#include "controller/scenario_language.h"

namespace vekctl {

namespace {

std::string Joined(const std::vector<int32_t>& values) {
    std::string text;
    for (int32_t value : values) {
        AppendWord(text, value);
    }
    return text;
}

// Plays one step over the link; why it did not go as its line expects, or nothing.
std::optional<std::string> PlayStep(ControllerLink& link, const Step& step) {
    switch (step.action) {
        case Action::Post:
            if (step.repostMs == 0) {
                link.Post(step.code);
            } else if (!PostUntilAnswered(link, step.code, {step.ms, step.repostMs, true})) {
                return "post " + std::to_string(step.code) + " " +
                       std::string(scenario_language::Repost) + ": no echo within " +
                       std::to_string(step.ms) + " ms" + link.NamespaceHint();
            }
            break;
        case Action::ExpectEcho: {
            const auto echo = link.WaitEcho(step.ms);
            if (!echo) {
                return "expect-echo " + std::to_string(step.code) + ": no echo within " +
                       std::to_string(step.ms) + " ms" + link.NamespaceHint();
            }
            if (*echo != step.code) {
                return "expect-echo: got " + std::to_string(*echo) + ", want " +
                       std::to_string(step.code);
            }
            break;
        }
        case Action::Set:
            for (std::size_t k = 0; k < step.words.size(); ++k) {
                link.StoreDataWord(step.words[k], step.values[k]);
            }
            break;
        case Action::Expect: {
            if (step.controlWord != nullptr) {
                const int32_t actual = link.ControlWord(step.controlWord->word);
                if (actual != step.values[0]) {
                    return std::string("expect ") + step.controlWord->name + ": got " +
                           std::to_string(actual) + ", want " + std::to_string(step.values[0]);
                }
                break;
            }
            std::vector<int32_t> actual;
            for (uint32_t word : step.words) {
                actual.push_back(link.DataWord(word));
            }
            if (actual != step.values) {
                return "expect " + step.path.Text() + ": got " + Joined(actual) + ", want " +
                       Joined(step.values);
            }
            break;
        }
        case Action::WaitReady: {
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(step.ms);
            const uint32_t word = step.words[0];
            while (link.DataWord(word) != 1 && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (link.DataWord(word) != 1) {
                return "wait-ready " + step.path.Text() + ": still " +
                       std::to_string(link.DataWord(word)) + " after " + std::to_string(step.ms) +
                       " ms";
            }
            link.StoreDataWord(word, 0);
            break;
        }
        case Action::Sleep:
            std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
            break;
    }
    return std::nullopt;
}

}  // namespace

ScenarioResult RunScenario(const std::string& file,
                           const std::function<void(const StepFailure&)>& failed) {
    const std::vector<Step> steps = ReadScenario(file);
    ControllerLink link(OpenMode::Control);
    ScenarioResult result;
    result.steps = steps.size();
    for (const Step& step : steps) {
        if (std::optional<std::string> why = PlayStep(link, step)) {
            result.failures.push_back({step.line, std::move(*why)});
            if (failed) {
                failed(result.failures.back());
            }
        }
    }
    return result;
}

}  // namespace vekctl
