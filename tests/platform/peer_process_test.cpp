// The peer processes of the test support, on which the cross-process tests rely.
#include "standin_test.h"

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

namespace vekps::test {
namespace {

// Leaves a mark in the namespace it inherited, then exits with the code it was given.
VEKPS_PEER_ROLE(leave_mark) {
    const Region region = Region::Create("peer_mark", 16);
    if (region.handle == nullptr) {
        // Differs from the codes the tests ask for (0, 7 and 5) and from the 99 of an unknown
        // role, so a failed create shows up as a mismatch.
        return 98;
    }
    region.bytes[0] = static_cast<unsigned char>(std::stoi(args.at(0)));
    return std::stoi(args.at(1));
}

// Sleeps far past the 100 ms wait and the 30 s bound of WaitTimesOutAndKillsThePeer, so a Wait
// that sat out the sleep would fail there.
VEKPS_PEER_ROLE(sleep_long) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}

// SIGKILL cannot be caught, so the process ends without an exit code and the return is not
// reached.
VEKPS_PEER_ROLE(kill_self) {
    ::raise(SIGKILL);
    return 0;
}

using PeerProcessTest = StandInTest;

TEST_F(PeerProcessTest, PeerInheritsTheNamespaceAndGivesItsExitCode) {
    for (const int code : {0, 7}) {
        SCOPED_TRACE(code);
        PeerProcess peer = PeerProcess::Start("leave_mark", {"33", std::to_string(code)});
        EXPECT_EQ(peer.Wait(), code);
        EXPECT_EQ(peer.Wait(), -1) << "a collected peer has nothing more to wait for";
        const Region mark = Region::Open("peer_mark");
        ASSERT_NE(mark.handle, nullptr);
        EXPECT_EQ(mark.bytes[0], 33);
        // Without this, the 33 left by the round for code 0 would satisfy the check in the round
        // for code 7, even if that peer wrote nothing.
        RtStandInRemoveNamespace(ns_.Name().c_str());
    }
}

TEST_F(PeerProcessTest, UnknownRoleAndAbnormalEnd) {
    EXPECT_EQ(PeerProcess::Start("no_such_role").Wait(), 99);
    EXPECT_EQ(PeerProcess::Start("kill_self").Wait(), -1);
}

TEST_F(PeerProcessTest, WaitTimesOutAndKillsThePeer) {
    PeerProcess peer = PeerProcess::Start("sleep_long");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(peer.Wait(100), -1);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(100));
    EXPECT_LT(elapsed, std::chrono::seconds(30)) << "waited for the peer's own end";
}

TEST_F(PeerProcessTest, MoveHandsTheChildOver) {
    // The peer writes 1 as its mark and exits with 5, which cannot be confused with the -1 of an
    // empty Wait.
    PeerProcess first = PeerProcess::Start("leave_mark", {"1", "5"});
    PeerProcess second = std::move(first);
    EXPECT_EQ(first.Wait(), -1);  // NOLINT(bugprone-use-after-move): moved-from is non-started
    EXPECT_EQ(second.Wait(), 5);
}

}  // namespace
}  // namespace vekps::test
