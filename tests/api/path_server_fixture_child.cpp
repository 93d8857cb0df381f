// A test binary whose tests fail on purpose, for vekctl_fixture_tests: each takes the path
// server that its command line names into a vekctl::PathServer, sees it answer, and fails, by
// an assertion or by an exception that leaves the test. The fixture must end the program as
// the test goes.
//
// Usage: vekctl_fixture_child --gtest_filter=FailsOnPurpose.<Case> <program> <arguments...>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "vekctl.hpp"

namespace {

using namespace std::chrono_literals;

// The path server's command: what GoogleTest left of the command line.
std::vector<std::string> command;

// Up, and answering: whatever it tells of itself it has told by now.
void Greet(vekctl::PathServer& server) {
    server.Controller().Post(4711);
    ASSERT_EQ(server.Controller().WaitEcho(20s), 4711);
}

TEST(FailsOnPurpose, AnAssertion) {
    vekctl::PathServer server(command, {.tag = "AnAssertion"});
    Greet(server);
    ASSERT_EQ(server.Controller().Word("NextDieReady"), 1) << "on purpose";
}

TEST(FailsOnPurpose, AnException) {
    vekctl::PathServer server(command, {.tag = "AnException"});
    Greet(server);
    throw std::runtime_error("on purpose");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    command.assign(argv + 1, argv + argc);
    return RUN_ALL_TESTS();
}
