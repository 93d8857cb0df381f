// vek-controller's words for the options that the core marks (controller/wording.h): each mark
// becomes the tool's long option, its snake_case name in kebab-case, and nothing of a mark that
// is not closed shows.
#include <gtest/gtest.h>

#include <string>

#include "controller/wording.h"
#include "tools/vek_controller/commands.h"

namespace vekps::test {
namespace {

using vekctl::Option;

TEST(ToolWords, EachMarkBecomesTheToolsLongOption) {
    const std::string open(1, vekctl::OptionMark);
    const struct {
        const char* what;
        std::string core;
        std::string tool;
    } cases[] = {
        {"no mark", "SortStatus takes 14 values, not 2", "SortStatus takes 14 values, not 2"},
        {"a flag", "Reserved2053 is reserved (" + Option("force") + " writes it anyway)",
         "Reserved2053 is reserved (--force writes it anyway)"},
        {"snake_case names", "no state " + Option("from_start") + " and " + Option("across_gaps"),
         "no state --from-start and --across-gaps"},
        {"at both ends", Option("from") + " 5 is after " + Option("to"), "--from 5 is after --to"},
        {"marks side by side", Option("max_size") + Option("max_total"), "--max-size--max-total"},
        {"a mark left open", "before " + open + "force writes it", "before "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vekctl::ToolWords(c.core), c.tool) << c.what;
    }
}

}  // namespace
}  // namespace vekps::test
