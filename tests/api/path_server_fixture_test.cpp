// vekctl::PathServer, the C++ fixture of a path server's test suite, and the calls of vekctl.h
// that it stands on: a namespace made fresh, a program started up to its Init, and a replay
// that starts the program itself. Above all the fixture leaves nothing behind: not when the
// test fails (a test binary of its own, vekctl_fixture_child, fails on purpose), not when the
// program crashed after its Init, not when it ignores SIGTERM. On Linux no process may be left
// whose environment names the test's namespace; everywhere, and under Wine through the Win32
// API, the program's process and its child must be gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#endif

#include "support/test_support.h"
#include "vekctl.h"
#include "vekctl.hpp"
#include "vekpslink.h"

namespace vekps::test {
namespace {

using namespace std::chrono_literals;

const std::string ExamplePathServer = VEKPS_PATH_SERVER;

// What a path server of the role below tells of itself once it has done its Init.
struct Told {
    long long program = 0;  // its process id
    long long child = 0;    // the id of the child that it started
    std::string ns;         // the RTAPI_NAMESPACE that it was given
};

std::optional<Told> ReadTold(const std::string& file) {
    std::ifstream in(file);
    Told told;
    if (in >> told.program >> told.child >> told.ns) {
        return told;
    }
    return std::nullopt;
}

Told AwaitTold(const std::string& file) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        if (const std::optional<Told> told = ReadTold(file)) {
            return *told;
        }
        if (std::chrono::steady_clock::now() >= until) {
            ADD_FAILURE() << "the path server did not tell its ids in " << file;
            return {};
        }
        std::this_thread::sleep_for(5ms);
    }
}

// Nothing runs of a path server that told this: the Win32 API or /proc is asked for the
// program and its child by id, and on Linux for anything that carries its namespace.
void ExpectNothingLeft(const Told& told) {
    ASSERT_NE(told.program, 0);
    EXPECT_TRUE(ProcessGone(told.program)) << "the program " << told.program << " still runs";
    EXPECT_TRUE(ProcessGone(told.child)) << "its child " << told.child << " still runs";
#if !defined(_WIN32)
    EXPECT_EQ(ProcessesInNamespace(told.ns), std::vector<long long>{});
#endif
}

// A path server with a child: Init, then a child of its own (which waits), then its ids and
// namespace told in the file args[0], and then, as args[1] says:
//   serves           every command echoed;
//   crashes          an abort at its first command, which leaves its child running;
//   ignores-sigterm  SIGTERM ignored, by the child too, from before Init; every command echoed.
VEKPS_PEER_ROLE(path_server_with_a_child) {
    const std::string& behaviour = args.at(1);
#if !defined(_WIN32)
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);  // an abort on purpose leaves no core file
    if (behaviour == "ignores-sigterm") {
        ::signal(SIGTERM, SIG_IGN);  // ignored stays ignored across exec(2), in the child too
    }
#endif
    Init();
    PeerProcess child = PeerProcess::Start("waits");
    const long long childId = child.ProcessId();
    const char* ns = std::getenv("RTAPI_NAMESPACE");
    {
        std::ofstream told(args.at(0) + ".partial");
        told << OwnProcessId() << ' ' << childId << ' ' << (ns != nullptr ? ns : "") << '\n';
    }
    std::rename((args.at(0) + ".partial").c_str(), args.at(0).c_str());
    for (;;) {
        const int32_t code = Check_Command();
        if (behaviour == "crashes") {
            std::abort();
        }
        Echo_Command(code);
    }
}

VEKPS_PEER_ROLE(waits) {
    std::this_thread::sleep_for(std::chrono::minutes(10));
    return 0;
}

// A file of the test's own for a path server to tell its ids in.
std::string ToldFile(const std::string& what) {
    const std::string file =
        "vekctl_fixture_" + std::to_string(OwnProcessId()) + "_" + what + ".ids";
    std::remove(file.c_str());
    return file;
}

std::vector<std::string> PathServerWithAChild(const std::string& file, const char* behaviour) {
    return {SelfProgram(), "--vekps-peer=path_server_with_a_child", file, behaviour};
}

std::optional<vekctl_program_end> AwaitEnd(vekctl::Program& program) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!program.Ended() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    return program.Ended();
}

// Whatever the program does once the fixture has it up, nothing of it outlives the fixture.
TEST(VekctlPathServer, LeavesNothingOfTheProgramWhenItGoes) {
    struct Case {
        const char* behaviour;
        const char* ended;  // how the program ended before the fixture went; nullptr: it ran
    };
    const std::vector<Case> cases = {
        {"serves", nullptr},
#if defined(_WIN32)
        {"crashes", "exited with status 3"},  // abort() of the C runtime
#else
        {"crashes", "was killed by signal 6"},
        {"ignores-sigterm", nullptr},  // ended by SIGKILL after the grace
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const std::string file = ToldFile(c.behaviour);
        Told told;
        {
            vekctl::PathServer server(PathServerWithAChild(file, c.behaviour),
                                      {.tag = c.behaviour});
            told = AwaitTold(file);
            EXPECT_EQ(told.ns, server.Namespace());
            server.Controller().Post(4711);
            if (c.ended == nullptr) {
                EXPECT_EQ(server.Controller().WaitEcho(5s), 4711);
                EXPECT_FALSE(server.Process().Ended());
            } else {
                const std::optional<vekctl_program_end> end = AwaitEnd(server.Process());
                ASSERT_TRUE(end.has_value()) << "the program did not crash";
                EXPECT_STREQ(end->text, c.ended);
                EXPECT_FALSE(ProcessGone(told.child)) << "its child went with it";
            }
        }
        ExpectNothingLeft(told);
        std::remove(file.c_str());
    }
}

// A test that fails, by an assertion or by an exception, in a test binary of its own: the
// fixture ends the program there as it goes.
TEST(VekctlPathServer, LeavesNothingOfTheProgramWhenTheTestFails) {
    for (const char* test : {"AnAssertion", "AnException"}) {
        SCOPED_TRACE(test);
        const std::string file = ToldFile(test);
        std::vector<std::string> arguments{std::string("--gtest_filter=FailsOnPurpose.") + test};
        for (const std::string& word : PathServerWithAChild(file, "serves")) {
            arguments.push_back(word);
        }
        const ProgramResult run = RunProgram(VEKPS_FIXTURE_CHILD, arguments);
        EXPECT_EQ(run.exitCode, 1) << run.output << run.error;
        EXPECT_NE(run.output.find(std::string("[  FAILED  ] FailsOnPurpose.") + test),
                  std::string::npos)
            << run.output;
        const std::optional<Told> told = ReadTold(file);
        ASSERT_TRUE(told.has_value()) << "the path server told nothing\n" << run.output;
        ExpectNothingLeft(*told);
        std::remove(file.c_str());
    }
}

// The fixture's namespace is the process's own, its name says whose, and what an earlier
// process of the same id left in it is gone.
TEST(VekctlNamespaceFresh, NamesANamespaceOfThisProcessAndEmptiesIt) {
    const std::string prefix = "vekctl-" + std::to_string(OwnProcessId()) + "-";
    const std::string first = vekctl::FreshNamespace();
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    const unsigned long long n = std::stoull(first.substr(prefix.size()));
    EXPECT_EQ(vekctl::FreshNamespace("My test/1"), prefix + std::to_string(n + 1) + "-My_test_1");
    // A tag too long for a name is cut at the names' limit, and the name opens.
    const std::string cut = vekctl::FreshNamespace(std::string(100, 'x'));
    EXPECT_EQ(cut.size(), VEKCTL_NAMESPACE_CAPACITY - 1);
    EXPECT_EQ(cut.substr(0, prefix.size() + std::to_string(n + 2).size() + 2),
              prefix + std::to_string(n + 2) + "-x");
    EXPECT_NO_THROW(const vekctl::Link link(cut, vekctl::Mode::Control));
    EXPECT_THROW(const vekctl::Link link(cut + "x", vekctl::Mode::Control), vekctl::Error);
    vekctl::RemoveNamespace(cut);

    // What a process of this id left under the next name is removed. (On Windows a named
    // object goes with its last handle: nothing is left to remove.)
    const std::string next = prefix + std::to_string(n + 3) + "-left";
    { const vekctl::Link made(next, vekctl::Mode::Control); }
#if !defined(_WIN32)
    EXPECT_NO_THROW(const vekctl::Link link(next, vekctl::Mode::Observe)) << "nothing was left";
#endif
    ASSERT_EQ(vekctl::FreshNamespace("left"), next);
    EXPECT_THROW(const vekctl::Link link(next, vekctl::Mode::Observe), vekctl::Error);

    char small[VEKCTL_NAMESPACE_CAPACITY - 1];
    EXPECT_EQ(vekctl_namespace_fresh(nullptr, small, sizeof small), VEKCTL_USAGE);
    EXPECT_STREQ(vekctl_last_error(),
                 "capacity: 64 bytes, fewer than VEKCTL_NAMESPACE_CAPACITY (65)");
}

// A program that does not come up is refused with why, and nothing of it is left.
TEST(VekctlProgramUntilInit, AProgramThatDoesNotComeUpIsStoppedAndNamed) {
    const std::string ns = vekctl::FreshNamespace("until_init");
    vekctl::Link link(ns);
    const std::string file = ToldFile("never_inits");
    struct Case {
        const char* what;
        std::vector<std::string> command;
        uint32_t timeoutMs;
        int32_t status;
        std::string begins;  // the text's beginning, after "the path server <program> "
        std::string ends;
    };
    const std::string self = SelfProgram();
    const std::vector<Case> cases = {
        {"a program that exits before its Init",
         {self, "--vekps-peer=exits", "3"},
         20000,
         VEKCTL_FAILURE,
         "exited with status 3 before its Init",
         ""},
        {"a program that never Inits",
         {self, "--vekps-peer=waits"},
         200,
         VEKCTL_TIMEOUT,
         "did not Init within 200 ms",
         "(does it open the link in this RTAPI_NAMESPACE?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const char*> arguments;
        for (const std::string& word : c.command) {
            arguments.push_back(word.c_str());
        }
        arguments.push_back(nullptr);
        vekctl_program* program = nullptr;
        EXPECT_EQ(
            vekctl_program_start_until_init(link.Handle(), arguments.data(), c.timeoutMs, &program),
            c.status);
        EXPECT_EQ(program, nullptr);
        const std::string text = vekctl_last_error();
        EXPECT_NE(text.find(c.begins), std::string::npos) << text;
        EXPECT_EQ(text.rfind("the path server ", 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(c.ends)) << text;
#if !defined(_WIN32)
        EXPECT_EQ(ProcessesInNamespace(ns), std::vector<long long>{});
#endif
    }
    // Refused before anything starts: a link that only observes, a time-out out of range.
    const char* const example[] = {ExamplePathServer.c_str(), nullptr};
    vekctl_program* program = nullptr;
    vekctl::Link observer(ns, vekctl::Mode::Observe);
    EXPECT_EQ(vekctl_program_start_until_init(observer.Handle(), example, 1000, &program),
              VEKCTL_USAGE);
    EXPECT_STREQ(vekctl_last_error(),
                 "the program's Init: the link is open for observing only (open it with "
                 "VEKCTL_CONTROL)");
    for (const uint32_t timeoutMs : {0u, VEKCTL_MAX_TIMEOUT_MS + 1}) {
        EXPECT_EQ(vekctl_program_start_until_init(link.Handle(), example, timeoutMs, &program),
                  VEKCTL_USAGE);
        EXPECT_EQ(std::string(vekctl_last_error()),
                  "initTimeoutMs: '" + std::to_string(timeoutMs) +
                      "' is not a whole number from 1 to 86400000");
    }
    EXPECT_EQ(program, nullptr);
    vekctl::RemoveNamespace(ns);
}

VEKPS_PEER_ROLE(exits) {
    return std::stoi(args.at(0));
}

// Its Init is over when the fixture has it: a command posted once, at once, is its own and
// not wiped by a zero fill still to come; and a restart gives a fresh link.
TEST(VekctlPathServer, APostRightAfterTheStartIsAnswered) {
    vekctl::PathServer server({ExamplePathServer}, {.tag = "post_at_once"});
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        server.Controller().Write("SortStatus[0]", 7);
        server.Controller().Post(4711);
        EXPECT_EQ(server.Controller().WaitEcho(5s), 4711);
        EXPECT_EQ(server.Controller().Word("SortStatus[0]"), 7);
        server.Restart();
        EXPECT_EQ(server.Controller().Word("SortStatus[0]"), 0) << "no fresh Init";
    }
}

}  // namespace
}  // namespace vekps::test
