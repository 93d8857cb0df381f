// What the stand-ins tell of their names (rtapi_standin.h), as both implement it: the system's
// name of an object is the one that the stand-in opens, a namespace's start is the start of
// each of its objects' names and of no other namespace's, and RtStandInFind finds these very
// functions. The expected names are written out from the system's row (standin_system.h), not
// asked of the stand-in.
#include "standin_system.h"
#include "support/test_support.h"

#include "rtapi.h"
#include "rtapi_standin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace vekps::test {
namespace {

constexpr int32_t Shm = RTAPI_STANDIN_SHARED_MEMORY;
constexpr int32_t Evt = RTAPI_STANDIN_EVENT;

// One answer of a name as a string, nullopt for -1. The length given must be the length of
// what was written, and a NUL must end it.
template <typename Call>
std::optional<std::string> Answer(Call call) {
    char buffer[512];
    std::memset(buffer, 'x', sizeof buffer);
    const int32_t length = call(buffer, static_cast<uint32_t>(sizeof buffer));
    if (length < 0) {
        return std::nullopt;
    }
    EXPECT_LT(static_cast<std::size_t>(length), sizeof buffer);
    EXPECT_EQ(std::strlen(buffer), static_cast<std::size_t>(length));
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::optional<std::string> ObjectName(const char* ns, int32_t kind, const char* name) {
    return Answer([&](char* buffer, uint32_t bytes) {
        return RtStandInObjectName(ns, kind, name, buffer, bytes);
    });
}

std::optional<std::string> NamespaceName(const char* ns) {
    return Answer(
        [&](char* buffer, uint32_t bytes) { return RtStandInNamespaceName(ns, buffer, bytes); });
}

std::optional<std::string> NamespaceOf(const std::string& systemName) {
    return Answer([&](char* buffer, uint32_t bytes) {
        return RtStandInNamespaceOf(systemName.c_str(), buffer, bytes);
    });
}

// The name of the system, as the row says names begin.
std::string Expected(const std::string& ns, const std::string& rest) {
    return ThisSystem().systemNamePrefix + ns + ":" + rest;
}

class SystemNameTest : public ::testing::Test {
  protected:
    ScopedNamespace ns_;
};

// The names given are those under which the system holds the objects that the stand-in made,
// and nothing is there before they are made.
TEST_F(SystemNameTest, AnObjectsNameIsTheOneTheStandInOpens) {
    const std::string shm = Expected(ns_.Name(), "shm.VEK_PS_SHM");
    const std::string evt = Expected(ns_.Name(), "evt.VEK_PS_TO_SYS_EVENT");
    EXPECT_EQ(ObjectName(ns_.Name().c_str(), Shm, "VEK_PS_SHM"), shm);
    EXPECT_EQ(ObjectName(ns_.Name().c_str(), Evt, "VEK_PS_TO_SYS_EVENT"), evt);
    EXPECT_FALSE(SystemHasObject(shm, "shm"));
    EXPECT_FALSE(SystemHasObject(evt, "evt"));

    void* location = nullptr;
    const RtHandle region =
        RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 64, "VEK_PS_SHM", &location);
    const RtHandle event = RtCreateEventA(nullptr, 1, 0, "VEK_PS_TO_SYS_EVENT");
    ASSERT_NE(region, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(SystemHasObject(shm, "shm"));
    EXPECT_TRUE(SystemHasObject(evt, "evt"));
    // The same names as the other kind are no objects: the kinds live apart.
    EXPECT_FALSE(SystemHasObject(Expected(ns_.Name(), "evt.VEK_PS_SHM"), "evt"));
    EXPECT_EQ(RtCloseHandle(region), 1);
    EXPECT_EQ(RtCloseHandle(event), 1);
}

TEST(SystemNames, FollowTheNamespaceAndRefuseWhatTheStandInRefuses) {
    const std::string odd = ThisSystem().oddValidNames[0];
    const std::string longest(160, 'n');
    const std::string longestNamespace(64, 'n');
    const struct {
        const char* ns;
        int32_t kind;
        std::string name;
        std::optional<std::string> expected;
    } cases[] = {
        {"a", Shm, "VEK_PS_SHM", Expected("a", "shm.VEK_PS_SHM")},
        {"a.b-C_9", Evt, "VEK_SYS_TO_PS_EVENT", Expected("a.b-C_9", "evt.VEK_SYS_TO_PS_EVENT")},
        {nullptr, Shm, "X", Expected("default", "shm.X")},
        {"", Evt, "X", Expected("default", "evt.X")},
        {"a", Shm, odd, Expected("a", "shm." + odd)},
        {"a", Shm, longest, Expected("a", "shm." + longest)},
        {"a", Shm, longest + "n", std::nullopt},
        {"a", Shm, "", std::nullopt},
        {"a", Shm, "x" + std::string(1, ThisSystem().reservedNameCharacter) + "y", std::nullopt},
        {"a", 2, "X", std::nullopt},
        {"a", -1, "X", std::nullopt},
        {"a:b", Shm, "X", std::nullopt},
        {"a/b", Shm, "X", std::nullopt},
        {"a b", Evt, "X", std::nullopt},
        {"\xc3\xa4", Evt, "X", std::nullopt},
        {longestNamespace.c_str(), Shm, "X", Expected(longestNamespace, "shm.X")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ns != nullptr ? c.ns : "(null)") + " " + std::to_string(c.kind) +
                     " " + c.name);
        EXPECT_EQ(ObjectName(c.ns, c.kind, c.name.c_str()), c.expected);
    }
    EXPECT_EQ(ObjectName("a", Shm, nullptr), std::nullopt);
    const std::string tooLong(65, 'n');
    EXPECT_EQ(ObjectName(tooLong.c_str(), Shm, "X"), std::nullopt);
}

// A namespace's start begins the names of all of its objects and of no other namespace's, and
// RtStandInNamespaceOf answers which namespace a name begins with.
TEST(SystemNames, ANamespacesStartAndItsInverse) {
    EXPECT_EQ(NamespaceName("a"), Expected("a", ""));
    EXPECT_EQ(NamespaceName(nullptr), Expected("default", ""));
    EXPECT_EQ(NamespaceName(""), Expected("default", ""));
    EXPECT_EQ(NamespaceName("a:b"), std::nullopt);
    EXPECT_EQ(NamespaceName(std::string(65, 'n').c_str()), std::nullopt);

    const std::string a = *NamespaceName("a");
    for (const int32_t kind : {Shm, Evt}) {
        EXPECT_TRUE(ObjectName("a", kind, "X")->starts_with(a));
        EXPECT_FALSE(ObjectName("a.b", kind, "X")->starts_with(a));
        EXPECT_FALSE(ObjectName("ab", kind, "X")->starts_with(a));
    }

    const std::string prefix = ThisSystem().systemNamePrefix;
    const struct {
        std::string systemName;
        std::optional<std::string> ns;
    } cases[] = {
        {*ObjectName("a", Shm, "VEK_PS_SHM"), "a"},
        {*ObjectName("a.b", Evt, "X"), "a.b"},
        {*ObjectName(nullptr, Shm, "X"), "default"},
        {prefix + "a:tmp.1.1", "a"},  // what a create leaves half-built is the namespace's too
        {prefix + "a:", "a"},
        {prefix + "a", std::nullopt},
        {prefix + ":shm.X", std::nullopt},
        {prefix + "a b:shm.X", std::nullopt},
        {prefix + std::string(65, 'n') + ":shm.X", std::nullopt},
        {std::string(prefix, 0, prefix.size() - 1) + "a:shm.X", std::nullopt},
        {"elsewhere" + prefix + "a:shm.X", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.systemName);
        EXPECT_EQ(NamespaceOf(c.systemName), c.ns);
    }
    char buffer[8] = "x";
    EXPECT_EQ(RtStandInNamespaceOf(nullptr, buffer, sizeof buffer), -1);
}

// As snprintf(3): the whole length always, and as much as fits with a NUL after it.
TEST(SystemNames, AShortBufferGetsTheLengthAndWhatFits) {
    const std::string name = *ObjectName("a", Shm, "VEK_PS_SHM");
    const auto length = static_cast<int32_t>(name.size());
    EXPECT_EQ(RtStandInObjectName("a", Shm, "VEK_PS_SHM", nullptr, 0), length);
    char buffer[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(RtStandInObjectName("a", Shm, "VEK_PS_SHM", buffer, 0), length);
    EXPECT_EQ(buffer[0], 'x') << "nothing is written for 0 bytes";
    EXPECT_EQ(RtStandInObjectName("a", Shm, "VEK_PS_SHM", buffer, 5), length);
    EXPECT_EQ(std::string(buffer), name.substr(0, 4));
    EXPECT_EQ(buffer[5], 'x') << "written past the size given";
    EXPECT_EQ(RtStandInNamespaceName("a", buffer, 1),
              static_cast<int32_t>(NamespaceName("a")->size()));
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(RtStandInNamespaceOf(name.c_str(), buffer, 1), 1);
    EXPECT_EQ(buffer[0], '\0');
}

// The lookup of the programs that must run on the real platform too finds the stand-in's own
// functions in the library of the nine operations; each answers as the stand-in itself does.
TEST_F(SystemNameTest, RtStandInFindFindsTheStandInsFunctions) {
    const RtStandInFunctions* found = RtStandInFind();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(RtStandInFind(), found);
    char buffer[256];
    const int32_t length = found->objectName("a", Evt, "X", buffer, sizeof buffer);
    EXPECT_EQ(length, static_cast<int32_t>(Expected("a", "evt.X").size()));
    EXPECT_EQ(std::string(buffer), Expected("a", "evt.X"));
    EXPECT_EQ(found->namespaceName("a", buffer, sizeof buffer), length - 5);
    EXPECT_EQ(std::string(buffer), Expected("a", ""));
    EXPECT_EQ(found->namespaceOf(Expected("a.b", "evt.X").c_str(), buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer), "a.b");

    const RtHandle event = RtCreateEventA(nullptr, 1, 0, "E");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(found->removeNamespace(ns_.Name().c_str()),
              ThisSystem().objectsOutliveTheirHandles ? 1 : 0);
    EXPECT_EQ(found->removeNamespace("a:b"), -1);
    EXPECT_EQ(RtCloseHandle(event), 1);
}

}  // namespace
}  // namespace vekps::test
