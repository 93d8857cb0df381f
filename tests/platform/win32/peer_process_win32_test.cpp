// The Win32 peer processes of the test support, on which the cross-process tests rely.
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vekps::test {
namespace {

// Arguments that a command line must quote or escape to hand them over unchanged.
const std::vector<std::string> AwkwardArguments = {"plain",
                                                   "",
                                                   "two words",
                                                   "tab\there",
                                                   "quote\"inside",
                                                   "\"quoted\"",
                                                   "trailing\\",
                                                   "trailing space\\",
                                                   "back\\\\\"slash",
                                                   "C:\\dir\\file.txt",
                                                   "--vekps-peer=not_a_role"};

// Exits with 0 when it received exactly AwkwardArguments, with 1 otherwise.
VEKPS_PEER_ROLE(win32_check_arguments) {
    return args == AwkwardArguments ? 0 : 1;
}

VEKPS_PEER_ROLE(win32_exit_with) {
    return std::stoi(args.at(0));
}

VEKPS_PEER_ROLE(win32_sleep_long) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}

// Ends the way a crash does: by an exception that nobody handles.
VEKPS_PEER_ROLE(win32_crash) {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    return 0;
}

TEST(PeerProcessWin32Test, ArgumentsArriveUnchanged) {
    EXPECT_EQ(PeerProcess::Start("win32_check_arguments", AwkwardArguments).Wait(), 0);
    EXPECT_EQ(PeerProcess::Start("win32_check_arguments", {"plain"}).Wait(), 1);
}

TEST(PeerProcessWin32Test, ExitCodesUnknownRoleAndAbnormalEnd) {
    for (const int code : {0, 7, 255, 1000}) {
        SCOPED_TRACE(code);
        PeerProcess peer = PeerProcess::Start("win32_exit_with", {std::to_string(code)});
        EXPECT_EQ(peer.Wait(), code);
        EXPECT_EQ(peer.Wait(), -1) << "a collected peer has nothing more to wait for";
    }
    EXPECT_EQ(PeerProcess::Start("no_such_role").Wait(), 99);
    EXPECT_EQ(PeerProcess::Start("win32_crash").Wait(), -1);
}

TEST(PeerProcessWin32Test, WaitTimesOutAndKillsThePeer) {
    PeerProcess peer = PeerProcess::Start("win32_sleep_long");
    EXPECT_EQ(peer.Wait(100), -1);
    EXPECT_EQ(peer.Wait(), -1) << "the peer was left running";
}

TEST(PeerProcessWin32Test, MoveHandsTheChildOver) {
    PeerProcess first = PeerProcess::Start("win32_exit_with", {"5"});
    PeerProcess second = std::move(first);
    EXPECT_EQ(first.Wait(), -1);  // NOLINT(bugprone-use-after-move): moved-from is non-started
    EXPECT_EQ(second.Wait(), 5);
}

}  // namespace
}  // namespace vekps::test
