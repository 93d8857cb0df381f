// While the link is closed (before Init, after an Init that failed, after Close) all thirty
// setters and getters return 0 and do nothing at all: no word of the block changes and every
// output keeps what the caller left in it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "exchange/block_words.h"
#include "exchange/exchange_fixture.h"
#include "rtapi_standin.h"
#include "vekpslink.h"

namespace vekps::test {
namespace {

// Everything the getters could write to, all holding the sentinel.
struct Outputs {
    Outputs() {
        words.fill(Sentinel);
        for (auto& column : columns) {
            column.assign(static_cast<std::size_t>(words::Capacity), Sentinel);
        }
    }
    bool Untouched() const {
        for (const int32_t word : words) {
            if (word != Sentinel) {
                return false;
            }
        }
        for (const auto& column : columns) {
            for (const int32_t element : column) {
                if (element != Sentinel) {
                    return false;
                }
            }
        }
        return true;
    }
    int32_t* W(std::size_t k) { return &words[k]; }
    int32_t* C(std::size_t c) { return columns[c].data(); }

    std::array<int32_t, 6> words;
    std::vector<int32_t> columns[4];
};

struct ExportedCall {
    const char* name;
    std::function<int32_t()> call;
};

// The thirty setters and getters, called with a count of 5 and real arrays, so that any of
// them that went past the guard would write the block or the outputs.
std::vector<ExportedCall> AllExportedCalls(Outputs& o, const std::vector<int32_t>& in) {
    const int32_t* i = in.data();
    return {
        {"SetNextDie",
         [=] {
             return SetNextDie(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 5, i, i, i, i, 5, i, i, i, i);
         }},
        {"SetNextDie2", [] { return SetNextDie2(1, 2, 3); }},
        {"SetNextIndexDieLoc", [] { return SetNextIndexDieLoc(1, 2); }},
        {"GetNextIndexDieResule", [&o] { return GetNextIndexDieResule(o.W(0)); }},
        {"GetVisionAddressResult",
         [&o] {
             return GetVisionAddressResult(o.W(0), o.W(1), o.W(2), o.W(3), o.W(4), o.C(0), o.C(1),
                                           o.C(2), o.C(3));
         }},
        {"SetNextBin", [] { return SetNextBin(1, 2, 3, 4, 5, 6); }},
        {"SetCurrentBinFull", [] { return SetCurrentBinFull(1); }},
        {"GetSortStatus",
         [&o] { return GetSortStatus(o.W(0), o.W(1), o.W(2), o.W(3), o.W(4), o.W(5)); }},
        {"GetAbortBinID", [&o] { return GetAbortBinID(o.W(0)); }},
        {"SetChangeBinData", [] { return SetChangeBinData(1, 2, 3, 4); }},
        {"GetChangeBinData", [&o] { return GetChangeBinData(o.W(0), o.W(1), o.W(2), o.W(3)); }},
        {"GetTargetBinData", [&o] { return GetTargetBinData(o.W(0), o.W(1)); }},
        {"SetTargetBinFrameList", [=] { return SetTargetBinFrameList(5, i, i); }},
        {"GetClearBinMiniDieCount", [&o] { return GetClearBinMiniDieCount(o.W(0)); }},
        {"SetCurrentPreloadBinData", [] { return SetCurrentPreloadBinData(1, 2); }},
        {"GetCurrentPreloadBinData", [&o] { return GetCurrentPreloadBinData(o.W(0), o.W(1)); }},
        {"SetNextPreloadBinData", [] { return SetNextPreloadBinData(1, 2); }},
        {"GetNextPreloadBinData", [&o] { return GetNextPreloadBinData(o.W(0), o.W(1)); }},
        {"SetBTVisionAlignRefPos", [=] { return SetBTVisionAlignRefPos(5, i, i, i); }},
        {"GetBTVisionAlignResult",
         [&o] { return GetBTVisionAlignResult(o.W(0), o.C(0), o.C(1), o.C(2)); }},
        {"SetBTAlignCalParameters", [] { return SetBTAlignCalParameters(1); }},
        {"GetBTAlignCalParameters", [&o] { return GetBTAlignCalParameters(o.W(0)); }},
        {"SetBTAlignParameters", [] { return SetBTAlignParameters(1); }},
        {"GetBTAlignParameters", [&o] { return GetBTAlignParameters(o.W(0)); }},
        {"SetDiePitch", [] { return SetDiePitch(1, 2); }},
        {"GetDiePitch", [&o] { return GetDiePitch(o.W(0), o.W(1)); }},
        {"SetDebugParameters", [] { return SetDebugParameters(1, 2, 3, 4, 5, 6); }},
        {"GetDebugParameters",
         [&o] { return GetDebugParameters(o.W(0), o.W(1), o.W(2), o.W(3), o.W(4), o.W(5)); }},
        {"SetPrescanDatas", [] { return SetPrescanDatas(1, 2, 3); }},
        {"GetPrescanDatas", [&o] { return GetPrescanDatas(o.W(0), o.W(1), o.W(2)); }},
    };
}

// Runs every call on a closed link; gives one line per call that returned other than 0 or
// wrote an output.
std::vector<std::string> CallAllOnClosedLink() {
    Outputs outputs;
    const std::vector<int32_t> input(static_cast<std::size_t>(words::Capacity), 0x0C0FFEE0);
    std::vector<std::string> faults;
    for (const ExportedCall& exported : AllExportedCalls(outputs, input)) {
        const int32_t result = exported.call();
        if (result != 0) {
            faults.push_back(std::string(exported.name) + " returned " + std::to_string(result));
        }
        if (!outputs.Untouched()) {
            faults.push_back(std::string(exported.name) + " wrote an output");
            outputs = Outputs();
        }
    }
    return faults;
}

// A process that never called Init: the library has not opened anything yet.
VEKPS_PEER_ROLE(never_opened_caller) {
    const std::vector<std::string> faults = CallAllOnClosedLink();
    for (const std::string& fault : faults) {
        std::cerr << "before Init: " << fault << '\n';
    }
    return faults.empty() ? 0 : 1;
}

TEST(ClosedLinkTest, NothingHappensBeforeInit) {
    ScopedNamespace ns;
    // The block exists, filled by the controller, but the peer's library never opened it.
    void* location = nullptr;
    const RtHandle handle =
        RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, static_cast<uint32_t>(4 * words::BlockWords),
                              DataBlockName, &location);
    ASSERT_NE(handle, nullptr);
    const BlockView block(location);
    block.FillPattern();

    PeerProcess peer = PeerProcess::Start("never_opened_caller");
    EXPECT_EQ(peer.Wait(), 0);

    EXPECT_TRUE(BlockIs(PatternBlock(), block.Snapshot()));
    RtCloseHandle(handle);
}

TEST_F(ExchangeTest, NothingHappensAfterClose) {
    block.FillPattern();
    Close();

    EXPECT_EQ(CallAllOnClosedLink(), std::vector<std::string>{});
    // The controller's mapping outlives the path server's.
    EXPECT_TRUE(BlockIs(PatternBlock(), block.Snapshot()));
}

// Init over an open link closes it first; when it then cannot open the link again (the stand-in
// refuses every object of a namespace with an invalid name), the link stays closed, and the block
// that it held before is not touched any more.
TEST_F(ExchangeTest, NothingHappensAfterAFailedInit) {
    block.FillPattern();
    ASSERT_TRUE(SetNamespaceVariable("bad/ns"));
    void* location = nullptr;
    const RtHandle probe = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 4096, "probe", &location);
    Init();
    ASSERT_TRUE(SetNamespaceVariable(ns.Name().c_str()));
    ASSERT_EQ(probe, nullptr) << "the stand-in accepted an invalid namespace; Init did not fail";

    EXPECT_EQ(CallAllOnClosedLink(), std::vector<std::string>{});
    EXPECT_TRUE(BlockIs(PatternBlock(), block.Snapshot()));
}

}  // namespace
}  // namespace vekps::test
