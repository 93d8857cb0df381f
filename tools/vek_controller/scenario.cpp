// run SCENARIO: plays a small scenario file line by line as the system controller.
//
//   # a comment; blank lines are skipped
//   set SortStatus[0] 7              set a controller field (--force for any other)
//   post 101                         store the command code and signal the path server
//   expect-echo 101 [MS]             wait for the echo (5000 ms unless given), compare it
//   wait-ready NextDieReady [MS]     wait until the ready word is 1, then clear it, as the
//                                    controller does once it has taken the record
//   expect NextDie 1 2 3 4           compare words of the data block
//   sleep 50                         pause, in milliseconds
//
// The whole file is read and checked before anything is opened, so a malformed line changes
// nothing. Each failed expectation is reported with its line number and the run goes on; the
// exit status is 1 if any failed.
#include "scenario.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_error.h"
#include "commands.h"
#include "controller_link.h"
#include "input_file.h"

namespace vekctl {

namespace {

constexpr uint32_t DefaultTimeoutMs = 5000;

// Turns the words of one line into a checked Step, or throws UsageError without a position, which
// ReadScenario adds. tokens must not be empty. Each branch tests the verb together with its number
// of arguments, so "post" with two arguments falls through to the last branch and its message.
Step ParseLine(std::size_t line, const std::vector<std::string>& tokens) {
    Step step;
    step.line = line;
    const std::string& verb = tokens[0];
    const std::size_t args = tokens.size() - 1;
    // Takes the index of an optional last argument: "expect-echo 101 200" has three tokens, so
    // index 2 gives 200, while "expect-echo 101" gives the default of 5000.
    auto optionalMs = [&](std::size_t at) {
        return tokens.size() > at ? ParseCount(tokens[at], "time-out", MaxScenarioMs)
                                  : DefaultTimeoutMs;
    };
    if (verb == "post" && args == 1) {
        step.action = Action::Post;
        step.code = ParseWord(tokens[1]);
    } else if (verb == "expect-echo" && (args == 1 || args == 2)) {
        step.action = Action::ExpectEcho;
        step.code = ParseWord(tokens[1]);
        step.ms = optionalMs(2);
    } else if (verb == "sleep" && args == 1) {
        step.action = Action::Sleep;
        step.ms = ParseCount(tokens[1], "sleep", MaxScenarioMs);
    } else if (verb == "wait-ready" && (args == 1 || args == 2)) {
        // Limited to these two names because a successful wait also writes 0 to the word, and this
        // step has no --force check to protect other fields.
        if (tokens[1] != "NextDieReady" && tokens[1] != "NextBinReady") {
            throw UsageError("wait-ready takes NextDieReady or NextBinReady, not '" +
                             Excerpt(tokens[1]) + "'");
        }
        step.action = Action::WaitReady;
        step.path = ParseFieldPath(tokens[1]);
        step.words = step.path.Words();
        step.ms = optionalMs(2);
    } else if ((verb == "set" || verb == "expect") && args >= 2) {
        std::size_t at = 1;
        // The flag is recognised only directly after set, and it moves the field from token 1 to
        // token 2. At least two arguments are guaranteed here, so tokens[at] exists in both cases.
        const bool force = verb == "set" && tokens[1] == "--force";
        at += force ? 1 : 0;
        step.action = verb == "set" ? Action::Set : Action::Expect;
        step.path = ParseFieldPath(tokens[at]);
        // Without an index a table addresses no words, so there would be nothing to set or
        // compare; the error asks for an entry before the value count is checked.
        if (step.path.field->IsTable() && !step.path.index) {
            throw UsageError(std::string(step.path.field->name) + " is a table: name one entry");
        }
        step.words = step.path.Words();
        for (std::size_t k = at + 1; k < tokens.size(); ++k) {
            step.values.push_back(ParseWord(tokens[k]));
        }
        // The counts have to match exactly, because RunScenario uses one index for both lists when
        // it stores them. "set --force SortStatus[0]" is also caught here: it has one word and no
        // values.
        if (step.values.size() != step.words.size()) {
            throw UsageError(step.path.Text() + " takes " + std::to_string(step.words.size()) +
                             " values, not " + std::to_string(step.values.size()));
        }
        // The refusal counts only for set without --force; expect may name any field, as it only
        // reads. Checking it while parsing means that a refused write stops the run before its
        // first step.
        if (const std::string refusal = WriteRefusal(*step.path.field);
            step.action == Action::Set && !force && !refusal.empty()) {
            throw UsageError(refusal);
        }
    } else {
        throw UsageError("cannot read '" + Excerpt(verb) + "' with " + std::to_string(args) +
                         " argument" + (args == 1 ? "" : "s") +
                         " (post, expect-echo, set, expect, wait-ready, sleep)");
    }
    return step;
}

}  // namespace

// Reads the whole file and stops at the first bad line. A file with only comments or blank lines
// gives an empty list, which runs as 0 steps and succeeds.
std::vector<Step> ReadScenario(const std::string& file) {
    std::vector<Step> steps;
    try {
        InputFile in(file, "cannot open the scenario");
        std::string text;
        bool whole = false;
        while (in.NextLine(text, whole)) {
            // Cuts at the first '#' anywhere in the line, so "post 101  # start" leaves the two
            // tokens "post" and "101", and no argument can contain that character.
            if (const std::size_t hash = text.find('#'); hash != std::string::npos) {
                text.resize(hash);
            }
            std::istringstream words(text);
            std::vector<std::string> tokens;
            for (std::string token; words >> token;) {
                tokens.push_back(token);
            }
            if (tokens.empty()) {
                continue;
            }
            // ParseLine does not know the file, so its message is thrown again here with the
            // position in front.
            try {
                steps.push_back(ParseLine(in.LineNumber(), tokens));
            } catch (const UsageError& error) {
                throw UsageError(in.Where() + ": " + error.what());
            }
        }
    } catch (const InputError& error) {
        // A file that cannot be read is reported as a usage error, so it ends with the same exit
        // status as a malformed line.
        throw UsageError(error.what());
    }
    return steps;
}

namespace {

std::string Joined(const std::vector<int32_t>& values) {
    std::string text;
    for (int32_t value : values) {
        AppendWord(text, value);
    }
    return text;
}

}  // namespace

// Runs the steps in order against one link that stays open throughout. Failed expectations are
// only counted, whereas an exception from the link ends the run before the summary is printed.
int RunScenario(const std::string& file) {
    const std::vector<Step> steps = ReadScenario(file);
    ControllerLink link(OpenMode::Control);
    int failed = 0;
    // Counts the failure and reports it with the step's line number, then returns, so the caller's
    // switch goes on to the next step. These messages go to stderr and leave stdout to the
    // summary.
    auto fail = [&](const Step& step, const std::string& why) {
        ++failed;
        std::fprintf(stderr, "vek-controller: %s:%zu: %s\n", Printable(file).c_str(), step.line,
                     why.c_str());
    };
    for (const Step& step : steps) {
        switch (step.action) {
            case Action::Post:
                link.Post(step.code);
                break;
            case Action::ExpectEcho: {
                // An empty result means that the time ran out, which is reported apart from a
                // wrong code. A wrong echo fails the step at once; the remaining time is not used
                // to wait for another.
                const auto echo = link.WaitEcho(step.ms);
                if (!echo) {
                    fail(step, "expect-echo " + std::to_string(step.code) + ": no echo within " +
                                   std::to_string(step.ms) + " ms");
                } else if (*echo != step.code) {
                    fail(step, "expect-echo: got " + std::to_string(*echo) + ", want " +
                                   std::to_string(step.code));
                }
                break;
            }
            case Action::Set:
                // Stores the words one at a time in ascending order, so a record is not written as
                // a unit; a post that announces it belongs in a later step.
                for (std::size_t k = 0; k < step.words.size(); ++k) {
                    link.StoreDataWord(step.words[k], step.values[k]);
                }
                break;
            // Reads the words once and does not wait for them to change, so a scenario needs an
            // expect-echo, wait-ready or sleep before it if the values are still on their way.
            case Action::Expect: {
                std::vector<int32_t> actual;
                for (uint32_t word : step.words) {
                    actual.push_back(link.DataWord(word));
                }
                if (actual != step.values) {
                    fail(step, "expect " + step.path.Text() + ": got " + Joined(actual) +
                                   ", want " + Joined(step.values));
                }
                break;
            }
            case Action::WaitReady: {
                const auto until =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(step.ms);
                const uint32_t word = step.words[0];
                // Polls about once a millisecond until the deadline. With a time-out of 0 the word
                // is still examined, so a ready word that is already 1 passes.
                while (link.DataWord(word) != 1 && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                // Reads the word again after the loop, so a 1 that arrives just as the time runs
                // out still counts as ready. Only then is the word cleared; after a failure it
                // keeps its value.
                if (link.DataWord(word) != 1) {
                    fail(step, "wait-ready " + step.path.Text() + ": still " +
                                   std::to_string(link.DataWord(word)) + " after " +
                                   std::to_string(step.ms) + " ms");
                } else {
                    link.StoreDataWord(word, 0);
                }
                break;
            }
            case Action::Sleep:
                std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
                break;
        }
    }
    // The first number is the steps in the file, all of which have run by now, failed ones
    // included.
    std::printf("%zu steps, %d failed\n", steps.size(), failed);
    return failed == 0 ? ExitOk : ExitFailure;
}

}  // namespace vekctl
