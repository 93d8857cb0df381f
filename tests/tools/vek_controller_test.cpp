// vek-controller and the example path server, run as the programs they are: every bad input
// refused with its message and exit status and nothing changed; what `set` writes seen by the
// library's getters; `post --wait-echo`, scenarios and the demo against the example path server.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "exchange/block_words.h"
#include "rtapi.h"
#include "support/test_support.h"
#include "vekpslink.h"

namespace vekps::test {
namespace {

const std::string Tool = VEKPS_VEK_CONTROLLER;
const std::string PathServer = VEKPS_PATH_SERVER;

ProgramResult Vek(const std::vector<std::string>& args, int timeoutMs = 30000) {
    return RunProgram(Tool, args, timeoutMs);
}

// Both blocks as the controller maps them, raw words.
class LinkMapping {
  public:
    LinkMapping() {
        void* address = nullptr;
        data_ =
            RtOpenSharedMemoryA(RT_SHM_MAP_READ | RT_SHM_MAP_WRITE, 0, "VEK_DATA_PS_SHM", &address);
        dataWords_ = static_cast<int32_t*>(address);
        address = nullptr;
        control_ =
            RtOpenSharedMemoryA(RT_SHM_MAP_READ | RT_SHM_MAP_WRITE, 0, "VEK_PS_SHM", &address);
        controlWords_ = static_cast<int32_t*>(address);
    }
    ~LinkMapping() {
        RtCloseHandle(data_);
        RtCloseHandle(control_);
    }
    bool Valid() const { return dataWords_ != nullptr && controlWords_ != nullptr; }
    int32_t Word(int32_t w) const { return std::atomic_ref<int32_t>(dataWords_[w]).load(); }
    void Store(int32_t w, int32_t value) const {
        std::atomic_ref<int32_t>(dataWords_[w]).store(value);
    }
    int32_t ControlWord(int32_t w) const {
        return std::atomic_ref<int32_t>(controlWords_[w]).load();
    }
    std::vector<int32_t> Snapshot() const {
        std::vector<int32_t> words;
        for (int32_t w = 0; w < words::BlockWords; ++w) {
            words.push_back(Word(w));
        }
        for (int32_t w = 0; w < 4; ++w) {
            words.push_back(ControlWord(w));
        }
        return words;
    }

  private:
    RtHandle data_ = nullptr;
    RtHandle control_ = nullptr;
    int32_t* dataWords_ = nullptr;
    int32_t* controlWords_ = nullptr;
};

std::filesystem::path WriteFile(const std::string& name, const std::string& text) {
    const auto path = std::filesystem::temp_directory_path() /
                      (name + "_" + std::to_string(std::random_device{}()) + ".txt");
    std::ofstream(path) << text;
    return path;
}

// A link held open by this process through the library, with every data word set to a
// pattern, so that any word a refused command touched would show.
class VekControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Init();
        mapping_.emplace();
        ASSERT_TRUE(mapping_->Valid());
        for (int32_t w = 0; w < words::BlockWords; ++w) {
            mapping_->Store(w, static_cast<int32_t>(0x3C000000u | static_cast<uint32_t>(w)));
        }
    }
    void TearDown() override { Close(); }

    ScopedNamespace namespace_;
    std::optional<LinkMapping> mapping_;  // made once Init has made the link
};

struct RefusedCase {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
};

TEST_F(VekControllerTest, RefusesBadInputAndChangesNothing) {
    const auto malformed = WriteFile("malformed", "post 101\n# fine so far\nexpect NextDie 1 2\n");
    const RefusedCase cases[] = {
        {{"get", "NoSuchField"}, 2, "unknown field 'NoSuchField'"},
        {{"get", "SortStatus[14]"}, 2, "SortStatus: index '14' outside 0..13"},
        {{"get", "AbortBinID[0]"}, 2, "AbortBinID is one word and takes no index"},
        {{"get", "NextDieTableA[-1]"}, 2, "index '-1' outside 0..511"},
        {{"set", "VisionAddressTable[512]", "1", "2", "3", "4"}, 2, "index '512' outside 0..511"},
        {{"set", "VisionAddressTable[0]", "1", "2", "3"}, 2, "takes 4 values, not 3"},
        {{"set", "SortStatus", "1", "2"}, 2, "SortStatus takes 14 values, not 2"},
        {{"set", "VisionAddressTable", "1"}, 2, "VisionAddressTable is a table"},
        {{"set", "AbortBinID", "2147483648"}, 2, "not a 32-bit integer"},
        {{"set", "AbortBinID", "-2147483649"}, 2, "not a 32-bit integer"},
        {{"set", "AbortBinID", "0x100000000"}, 2, "not a 32-bit word"},
        {{"set", "AbortBinID", "12abc"}, 2, "'12abc': not a 32-bit integer"},
        {{"set", "AbortBinID", "0x"}, 2, "not a 32-bit integer"},
        {{"set", "NextDie", "1", "2", "3", "4"}, 2, "NextDie is written by the path server"},
        {{"set", "NextDieReady", "0"}, 2, "written by the path server (--force writes it"},
        {{"set", "Reserved2053", "1"}, 2, "Reserved2053 is reserved"},
        {{"post", "abc"}, 2, "'abc': not a 32-bit integer"},
        {{"dump", "--field", "Nope"}, 2, "unknown field 'Nope'"},
        {{"frobnicate"}, 2, "vek-controller: "},
        {{"run", malformed.string()}, 2, ":3: NextDie takes 4 values, not 2"},
        {{"run", "/no/such/scenario"}, 2, "cannot open the scenario"},
        {{"record", "/no/such/folder", "--max-size", "64k"},
         2,
         "record: --max-size 65536 is too small: a piece begins with a header and the state of "
         "the block, which can take"},
    };
    const std::vector<int32_t> before = mapping_->Snapshot();
    for (const RefusedCase& refused : cases) {
        SCOPED_TRACE(refused.args[0] + " " + (refused.args.size() > 1 ? refused.args[1] : ""));
        const ProgramResult result = Vek(refused.args);
        EXPECT_EQ(result.exitCode, refused.exitCode);
        EXPECT_NE(result.error.find(refused.message), std::string::npos) << result.error;
        EXPECT_EQ(result.error.rfind("vek-controller: ", 0), 0u) << result.error;
        EXPECT_EQ(result.error.find('\n'), result.error.size() - 1) << "one line: " << result.error;
        EXPECT_TRUE(result.output.empty()) << result.output;
    }
    EXPECT_EQ(mapping_->Snapshot(), before);
    std::filesystem::remove(malformed);
}

TEST_F(VekControllerTest, SetIsSeenByTheLibraryAndByGet) {
    ASSERT_EQ(Vek({"set", "SortStatus[4]", "-7"}).exitCode, 0);
    ASSERT_EQ(Vek({"set", "SortStatus[12]", "0xFFFFFFFF"}).exitCode, 0);
    int32_t s0 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0, s12 = 0;
    GetSortStatus(&s0, &s4, &s5, &s6, &s7, &s12);
    EXPECT_EQ(s4, -7);
    EXPECT_EQ(s12, -1);
    EXPECT_EQ(Vek({"get", "SortStatus[4]"}).output, "-7\n");

    ASSERT_EQ(Vek({"set", "VisionAddressTable[2]", "11", "12", "13", "14"}).exitCode, 0);
    ASSERT_EQ(Vek({"set", "VisionAddressCount", "3"}).exitCode, 0);
    int32_t count = 0, info[4];
    static int32_t columns[4][512];
    GetVisionAddressResult(&count, &info[0], &info[1], &info[2], &info[3], columns[0], columns[1],
                           columns[2], columns[3]);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(columns[0][2], 11);
    EXPECT_EQ(columns[3][2], 14);
    EXPECT_EQ(mapping_->Word(words::Entry(words::VisionAddressTable, 1, 2)), 12);
    EXPECT_EQ(Vek({"get", "VisionAddressTable[2]"}).output, "11 12 13 14\n");

    // A field that only the path server writes, forced.
    ASSERT_EQ(Vek({"set", "--force", "NextDie[3]", "42"}).exitCode, 0);
    EXPECT_EQ(mapping_->Word(words::NextDie + 3), 42);
}

TEST_F(VekControllerTest, DumpShowsFieldsTablesAndEvents) {
    ASSERT_EQ(Vek({"set", "BTAlignResultCount", "2"}).exitCode, 0);
    ASSERT_EQ(Vek({"set", "BTAlignResultTable[1]", "7", "8", "9"}).exitCode, 0);
    ASSERT_EQ(Vek({"post", "77"}).exitCode, 0);
    const ProgramResult dump = Vek({"dump", "--json"});
    ASSERT_EQ(dump.exitCode, 0) << dump.error;
    const auto json = nlohmann::json::parse(dump.output);
    EXPECT_EQ(json["control"]["CommandCode"], 77);
    EXPECT_EQ(json["control"]["events"]["VEK_SYS_TO_PS_EVENT"], "signalled");
    EXPECT_EQ(json["control"]["events"]["VEK_PS_TO_SYS_EVENT"], "reset");
    EXPECT_EQ(json["data"]["BTAlignResultTable"]["count"], 2);
    ASSERT_EQ(json["data"]["BTAlignResultTable"]["entries"].size(), 2u);
    EXPECT_EQ(json["data"]["BTAlignResultTable"]["entries"][1], nlohmann::json::parse("[7, 8, 9]"));
    EXPECT_EQ(json["data"]["AbortBinID"], static_cast<int32_t>(0x3C000000u | words::AbortBinID));
    EXPECT_EQ(json["data"]["NextDieParam"].size(), 8u);

    const auto all = nlohmann::json::parse(
        Vek({"dump", "--json", "--all", "--field", "BTAlignResultTable"}).output);
    EXPECT_EQ(all["data"].size(), 1u);
    EXPECT_EQ(all["data"]["BTAlignResultTable"]["entries"].size(), 512u);

    // The 0 ms wait that tells an event's state leaves it as it was.
    EXPECT_EQ(Check_Command(), 77);
}

TEST(VekControllerLink, LookingNeverCreatesAMissingLink) {
    ScopedNamespace ns;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dump"}, {"get", "AbortBinID"}, {"watch", "--duration", "50"}}) {
        const ProgramResult result = Vek(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.error.find("no link: VEK_PS_SHM does not exist in namespace '" +
                                    ns.Name() + "'"),
                  std::string::npos)
            << result.error;
    }
    void* address = nullptr;
    EXPECT_EQ(RtOpenSharedMemoryA(RT_SHM_MAP_READ, 0, "VEK_PS_SHM", &address), nullptr);
    EXPECT_EQ(RtOpenSharedMemoryA(RT_SHM_MAP_READ, 0, "VEK_DATA_PS_SHM", &address), nullptr);
    EXPECT_EQ(RtOpenEventA(0, 0, "VEK_SYS_TO_PS_EVENT"), nullptr);
}

TEST(VekControllerLink, StatusTellsWhyTheLinkCannotOpen) {
    ScopedNamespace ns;
    ProgramResult status = Vek({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.error;
    EXPECT_NE(status.output.find("no link yet"), std::string::npos) << status.output;

#if !defined(_WIN32)
    // A data block made too small by another layout's controller. (Windows tells only whether
    // an object can be opened.)
    void* address = nullptr;
    const RtHandle small =
        RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 4096, "VEK_DATA_PS_SHM", &address);
    ASSERT_NE(small, nullptr);
    status = Vek({"status"});
    EXPECT_EQ(status.exitCode, 1);
    EXPECT_NE(status.output.find("VEK_DATA_PS_SHM      too small"), std::string::npos)
        << status.output;
    EXPECT_NE(status.output.find("cannot open as it stands"), std::string::npos) << status.output;
    RtCloseHandle(small);
#endif
}

TEST(VekControllerLink, PostTimesOutWithoutAPathServer) {
    ScopedNamespace ns;
    const ProgramResult result = Vek({"post", "5", "--wait-echo", "--timeout", "100"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.error.find("post 5: no echo within 100 ms"), std::string::npos)
        << result.error;
}

// The example path server, started and greeted the way a controller must: a code posted before
// its Init is wiped, so post with a short time-out until the echo comes.
class WithPathServer : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.emplace(PeerProcess::StartProgram(PathServer, {}));
        for (int attempt = 0; attempt < 40; ++attempt) {
            const ProgramResult hello = Vek({"post", "100", "--wait-echo", "--timeout", "250"});
            if (hello.exitCode == 0) {
                greeting_ = hello.output;
                return;
            }
        }
        FAIL() << "the example path server never answered";
    }
    void Stop() {
        const ProgramResult stop = Vek({"post", "199", "--wait-echo"});
        EXPECT_EQ(stop.exitCode, 0) << stop.error;
        EXPECT_EQ(server_->Wait(), 0);
    }

    ScopedNamespace namespace_;
    std::optional<PeerProcess> server_;
    std::string greeting_;
};

TEST_F(WithPathServer, PostWaitsForTheEcho) {
    EXPECT_EQ(greeting_.rfind("echo 100 after ", 0), 0u) << greeting_;
    const ProgramResult result = Vek({"post", "4711", "--wait-echo"});
    EXPECT_EQ(result.exitCode, 0) << result.error;
    EXPECT_EQ(result.output.rfind("echo 4711 after ", 0), 0u) << result.output;
    Stop();
}

TEST_F(WithPathServer, ScenarioThatHoldsAndOneThatFails) {
    // One cycle of the demo's rule: NextDie[j] = VisionAddressInfo[j] + SortStatus[0], and
    // NextBin = SortStatus 4, 5, 6, 7, 12, then the two table counts added.
    const std::string cycle =
        "set VisionAddressInfo 10 20 30 40\n"
        "set SortStatus 1 0 0 0 4 5 6 7 0 0 0 0 12 0\n"
        "set VisionAddressCount 0   # no vision addresses\n"
        "set BTAlignResultCount 0\n"
        "post 101\n"
        "expect-echo 101\n"
        "wait-ready NextDieReady 1000\n"
        "wait-ready NextBinReady 1000\n";
    const auto good = WriteFile("good", cycle +
                                            "expect NextDie 11 21 31 41\n"
                                            "expect NextBin 4 5 6 7 12 0 0 0\n"
                                            "expect NextDieReady 0\n");
    ProgramResult result = Vek({"run", good.string()});
    EXPECT_EQ(result.exitCode, 0) << result.error;
    EXPECT_EQ(result.output, "11 steps, 0 failed\n");

    const auto bad = WriteFile("bad", cycle +
                                          "expect NextDie[0] 12\n"
                                          "expect-echo 101 50\n");
    result = Vek({"run", bad.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.error.find(":9: expect NextDie[0]: got 11, want 12"), std::string::npos)
        << result.error;
    EXPECT_NE(result.error.find(":10: expect-echo 101: no echo within 50 ms"), std::string::npos)
        << result.error;
    EXPECT_EQ(result.output, "10 steps, 2 failed\n");
    std::filesystem::remove(good);
    std::filesystem::remove(bad);
    Stop();
}

TEST_F(WithPathServer, DemoRunHasNoMismatches) {
    const ProgramResult demo = Vek({"demo", "--cycles", "300"}, 120000);
    EXPECT_EQ(demo.exitCode, 0) << demo.error;
    EXPECT_NE(demo.output.find("demo: 300 cycles, 0 mismatches\n"), std::string::npos)
        << demo.output;
    EXPECT_NE(demo.output.find("round trip: median "), std::string::npos);
    // The demo ends the path server with its stop code.
    EXPECT_EQ(server_->Wait(), 0);
}

TEST(VekControllerHelp, EverySubcommandHasHelpAndTheVersionIsTheProjects) {
    for (const char* sub :
         {"layout", "status", "dump", "get", "set", "post", "watch", "hold", "run", "demo"}) {
        SCOPED_TRACE(sub);
        const ProgramResult help = Vek({sub, "--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_NE(help.output.find("Usage"), std::string::npos) << help.output;
    }
    EXPECT_EQ(Vek({"--version"}).output, "vek-controller " VEKPSLINK_VERSION "\n");
}

}  // namespace
}  // namespace vekps::test
