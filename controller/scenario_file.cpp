// The scenario reader of `vek-controller run` (scenario.h); its own file, so that it stands
// without the link, the way its fuzz target runs it.
#include "controller/scenario.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "controller/error.h"
#include "controller/input_file.h"
#include "controller/option_limits.h"
#include "controller/scenario_language.h"
#include "controller/wording.h"

namespace vekctl {

namespace {

// Used when a line that may carry a time-out leaves it off: a post with Repost, an expect-echo or
// a wait-ready.
constexpr uint32_t DefaultTimeoutMs = 5000;
using scenario_language::Force;
using scenario_language::Repost;

// Picks the step by verb and argument count, first match wins, so a known verb with a wrong count
// falls through to the final error. The tokens must not be empty. Errors carry no line number
// here; ReadScenario puts the place in front.
Step ParseLine(std::size_t line, const std::vector<std::string>& tokens) {
    Step step;
    step.line = line;
    const std::string& verb = tokens[0];
    const std::size_t args = tokens.size() - 1;
    auto optionalMs = [&](std::size_t at) {
        return tokens.size() > at ? ParseCount(tokens[at], "time-out", MaxWaitMs)
                                  : DefaultTimeoutMs;
    };
    if (verb == "post" && args == 1) {
        step.action = Action::Post;
        step.code = ParseWord(tokens[1]);
    } else if (verb == "post" && (args == 3 || args == 4) && tokens[2] == Repost) {
        step.action = Action::Post;
        step.code = ParseWord(tokens[1]);
        step.repostMs = ParseCount(tokens[3], Repost, MaxWaitMs);
        // Zero is refused because Step takes a repostMs of 0 to mean a single post, which would
        // silently drop the option.
        if (step.repostMs == 0) {
            throw UsageError(std::string(Repost) + " takes a time from 1 to " +
                             std::to_string(MaxWaitMs) + " ms");
        }
        step.ms = optionalMs(4);
    } else if (verb == "expect-echo" && (args == 1 || args == 2)) {
        step.action = Action::ExpectEcho;
        step.code = ParseWord(tokens[1]);
        step.ms = optionalMs(2);
    } else if (verb == "sleep" && args == 1) {
        step.action = Action::Sleep;
        step.ms = ParseCount(tokens[1], "sleep", MaxWaitMs);
    } else if (verb == "wait-ready" && (args == 1 || args == 2)) {
        // Called for its throw alone: it rejects a field that is no ready word before ParsePlace
        // reads the same token.
        ParseReadyWord(tokens[1]);
        step.action = Action::WaitReady;
        step.path = ParsePlace(tokens[1]);
        step.words = step.path.Words();
        step.ms = optionalMs(2);
    } else if (verb == "expect" && args == 2 && FindControlWord(tokens[1]) != nullptr) {
        // This case has to precede the general expect below, which reads its first argument as a
        // place. A control word takes exactly one value, and leaves path and words empty.
        step.action = Action::Expect;
        step.controlWord = FindControlWord(tokens[1]);
        step.values = {ParseWord(tokens[2])};
    } else if ((verb == "set" || verb == "expect") && args >= 2) {
        // set takes Force before the field, or after it among the values.
        std::vector<std::string> rest(tokens.begin() + 1, tokens.end());
        bool force = false;
        if (verb == "set") {
            // Every Force among the tokens is dropped, so what remains is the field and then its
            // values: "--force F 7" and "F 7 --force" both leave "F 7".
            const auto kept = std::remove(rest.begin(), rest.end(), std::string(Force));
            force = kept != rest.end();
            rest.erase(kept, rest.end());
        }
        // Only a set can fail this: "set --force F" has the two arguments asked for above but one
        // once Force is gone. An expect loses none, hence the wording.
        if (rest.size() < 2) {
            throw UsageError("set takes a field and its values");
        }
        step.action = verb == "set" ? Action::Set : Action::Expect;
        const Place place = ParsePlace(rest[0]);
        if (place.field->IsTable() && !place.index) {
            throw UsageError(std::string(place.field->name) + " is a table: name one entry");
        }
        // The last argument is true only for a set without Force; an expect and a forced set pass
        // false.
        Assignment assignment =
            ParseAssignment(place, std::vector<std::string>(rest.begin() + 1, rest.end()),
                            step.action == Action::Set && !force);
        step.path = assignment.place;
        step.words = std::move(assignment.words);
        step.values = std::move(assignment.values);
    } else {
        throw UsageError("cannot read '" + Excerpt(verb) + "' with " + std::to_string(args) +
                         " argument" + (args == 1 ? "" : "s") +
                         " (post, expect-echo, set, expect, wait-ready, sleep; see run " +
                         Option("help") + ")");
    }
    return step;
}

}  // namespace

// The field's own ControllerClears decides, not a list of names; the null test comes first because
// an unknown name has no field to ask.
const vekps::FieldInfo& ParseReadyWord(std::string_view name) {
    const vekps::FieldInfo* ready = vekps::FindField(name);
    if (ready == nullptr || !ready->ControllerClears()) {
        throw UsageError("wait-ready takes NextDieReady or NextBinReady, not '" + Excerpt(name) +
                         "'");
    }
    return *ready;
}

// All or nothing: the first bad line throws and no steps are returned. A file with only blank
// lines and comments gives an empty list.
std::vector<Step> ReadScenario(const std::string& file) {
    std::vector<Step> steps;
    try {
        InputFile in(file, "cannot open the scenario");
        std::string text;
        bool whole = false;
        while (in.NextLine(text, whole)) {
            // A '#' starts a comment wherever it stands, even inside a word: "post 5#go" reads as
            // "post 5". A line left without words makes no step.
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
            try {
                steps.push_back(ParseLine(in.LineNumber(), tokens));
            } catch (const UsageError& error) {
                throw UsageError(in.Where() + ": " + error.what());
            }
        }
    } catch (const InputError& error) {
        throw UsageError(error.what());
    }
    return steps;
}

}  // namespace vekctl
