// Processes and threads that create the same objects at the same moment.
#include "standin_test.h"

#include <atomic>
#include <future>
#include <string>
#include <vector>

namespace vekps::test {
namespace {

// More than one page, so that a mapping of a region that was not yet fully sized, or of one
// page only, faults (SIGBUS or SIGSEGV) on the far bytes.
constexpr uint32_t RaceRegionSize = 3 * 4096 + 100;
constexpr int MaxParticipants = 16;
constexpr int Rounds = 200;

// Layout of a race region: the number of participants that have arrived, then one word per
// participant holding the round it last wrote; each participant also writes one byte at the
// far end of the region.
uint32_t* ArrivalsWord(unsigned char* bytes) {
    return reinterpret_cast<uint32_t*>(bytes);
}
uint32_t* SlotWord(unsigned char* bytes, int index) {
    return reinterpret_cast<uint32_t*>(bytes) + 1 + index;
}
unsigned char& FarByte(unsigned char* bytes, int index) {
    return bytes[RaceRegionSize - 1 - static_cast<uint32_t>(index)];
}

// One participant of `count`: in every round all create region and event "race_*_<round>"
// at once. The last one to arrive sets the event, on which all wait; so all must have found
// one and the same region and one and the same event. Gives 0, or the step that failed.
int RunRace(int index, int count) {
    for (int round = 0; round < Rounds; ++round) {
        const std::string shmName = "race_shm_" + std::to_string(round);
        const std::string eventName = "race_evt_" + std::to_string(round);
        void* location = nullptr;
        const RtHandle region =
            RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, RaceRegionSize, shmName.c_str(), &location);
        const RtHandle event = RtCreateEventA(nullptr, 1, 0, eventName.c_str());
        if (region == nullptr || event == nullptr) {
            return 10;
        }
        auto* const bytes = static_cast<unsigned char*>(location);
        const auto mark = static_cast<unsigned char>(0x80 + index);
        const auto roundMark = static_cast<uint32_t>(round + 1);
        FarByte(bytes, index) = mark;
        std::atomic_ref<uint32_t>(*SlotWord(bytes, index)).store(roundMark);
        const uint32_t arrived = std::atomic_ref<uint32_t>(*ArrivalsWord(bytes)).fetch_add(1) + 1;
        if (arrived == static_cast<uint32_t>(count) && RtSetEvent(event) != 1) {
            return 11;
        }
        if (RtWaitForSingleObject(event, 10000) != RT_WAIT_OBJECT_0) {
            return 12;  // not everyone arrived in this region: two regions or two events
        }
        for (int other = 0; other < count; ++other) {
            if (std::atomic_ref<uint32_t>(*SlotWord(bytes, other)).load() != roundMark ||
                FarByte(bytes, other) != static_cast<unsigned char>(0x80 + other)) {
                return 13;
            }
        }
        if (RtCloseHandle(region) != 1 || RtCloseHandle(event) != 1) {
            return 14;
        }
    }
    return 0;
}

VEKPS_PEER_ROLE(race_participant) {
    return RunRace(std::stoi(args.at(0)), std::stoi(args.at(1)));
}

using CreationRaceTest = StandInTest;

// Peer processes and threads of this process all race: the first exercises the publish step
// between processes, the second the handle table and publishing within one.
TEST_F(CreationRaceTest, EveryCreatorGetsTheOneCompleteObject) {
    constexpr int Processes = 4;
    constexpr int Threads = 3;
    constexpr int Count = Processes + Threads;
    static_assert(Count <= MaxParticipants);
    std::vector<PeerProcess> peers;
    for (int i = 0; i < Processes; ++i) {
        peers.push_back(
            PeerProcess::Start("race_participant", {std::to_string(i), std::to_string(Count)}));
    }
    std::vector<std::future<int>> threads;
    for (int i = Processes; i < Count; ++i) {
        threads.push_back(std::async(std::launch::async, RunRace, i, Count));
    }
    for (int i = 0; i < Processes; ++i) {
        EXPECT_EQ(peers[static_cast<std::size_t>(i)].Wait(), 0) << "peer " << i;
    }
    for (int i = Processes; i < Count; ++i) {
        EXPECT_EQ(threads[static_cast<std::size_t>(i - Processes)].get(), 0) << "thread " << i;
    }
    // Exactly one shared memory and one event per round, and no temporary left behind.
    EXPECT_EQ(NamespaceFiles(ns_.Name()).size(), static_cast<std::size_t>(2 * Rounds));
}

}  // namespace
}  // namespace vekps::test
