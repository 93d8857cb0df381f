// Object namespaces of the POSIX stand-in (removal, stale temporaries), and the test support
// built on them. The contract that both stand-ins keep is in conformance_test.cpp.
#include "standin_test.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vekps::test {
namespace {

// Switches RTAPI_NAMESPACE to a given name for a scope, then removes that namespace and puts
// the variable back; for names that ScopedNamespace would not choose.
class NamespaceOverride {
  public:
    explicit NamespaceOverride(std::string name) : name_(std::move(name)) {
        previous_ = std::getenv(RTAPI_NAMESPACE_VARIABLE);
        ::setenv(RTAPI_NAMESPACE_VARIABLE, name_.c_str(), 1);
    }
    NamespaceOverride(const NamespaceOverride&) = delete;
    NamespaceOverride& operator=(const NamespaceOverride&) = delete;
    ~NamespaceOverride() {
        RtStandInRemoveNamespace(name_.c_str());
        ::setenv(RTAPI_NAMESPACE_VARIABLE, previous_.c_str(), 1);
    }

  private:
    std::string name_;
    std::string previous_;  // always set: every test runs in a ScopedNamespace
};

std::optional<std::string> Variable() {
    const char* value = std::getenv(RTAPI_NAMESPACE_VARIABLE);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

bool CanOpenEvent(const char* name) {
    const RtHandle event = RtOpenEventA(0, 0, name);
    return event != nullptr && RtCloseHandle(event) == 1;
}

using NamespaceTest = StandInTest;

// Namespace "<n>.b" starts with the name of namespace "<n>": removing "<n>" must still not
// touch it. Handles that are open when their namespace is removed keep working.
TEST_F(NamespaceTest, RemoveTakesOnlyItsOwnNamespaceAndOpenHandlesKeepWorking) {
    const std::string mine = ns_.Name();
    const Region region = Region::Create("S", 64);
    const RtHandle event = RtCreateEventA(nullptr, 1, 0, "E");
    ASSERT_NE(region.handle, nullptr);
    ASSERT_NE(event, nullptr);
    {
        const NamespaceOverride neighbour(mine + ".b");
        ASSERT_NE(Region::Create("S", 64).handle, nullptr);
        ASSERT_TRUE(RtCloseHandle(RtCreateEventA(nullptr, 1, 0, "E")));
        ::setenv(RTAPI_NAMESPACE_VARIABLE, mine.c_str(), 1);

        EXPECT_EQ(RtStandInRemoveNamespace(mine.c_str()), 2);
        EXPECT_TRUE(NamespaceFiles(mine).empty());
        EXPECT_EQ(NamespaceFiles(mine + ".b").size(), 2u);
        EXPECT_EQ(RtStandInRemoveNamespace(mine.c_str()), 0);
        EXPECT_EQ(Region::Open("S").handle, nullptr);
        EXPECT_FALSE(CanOpenEvent("E"));
        ::setenv(RTAPI_NAMESPACE_VARIABLE, (mine + ".b").c_str(), 1);
        EXPECT_NE(Region::Open("S").handle, nullptr);
        EXPECT_TRUE(CanOpenEvent("E"));
    }
    region.bytes[63] = 8;
    EXPECT_EQ(region.bytes[63], 8);
    EXPECT_EQ(RtSetEvent(event), 1);
    EXPECT_EQ(RtWaitForSingleObject(event, 0), RT_WAIT_OBJECT_0);
    // The name is free again: a new object, not the removed one.
    const Region fresh = Region::Create("S", 64);
    ASSERT_NE(fresh.handle, nullptr);
    EXPECT_EQ(fresh.bytes[63], 0);
    EXPECT_EQ(RtCloseHandle(event), 1);
}

// A crashed creator leaves its temporary behind; removing the namespace takes it too.
TEST_F(NamespaceTest, RemoveTakesStaleTemporaries) {
    const std::string stale = "/dev/shm/rtapi." + ns_.Name() + ":tmp.1.1";
    const int fd = ::open(stale.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(RtStandInRemoveNamespace(ns_.Name().c_str()), 1);
    EXPECT_TRUE(NamespaceFiles(ns_.Name()).empty());
}

TEST_F(NamespaceTest, ScopedNamespaceRestoresTheVariable) {
    EXPECT_EQ(Variable(), ns_.Name());
    {
        const ScopedNamespace inner;
        EXPECT_EQ(Variable(), inner.Name());
    }
    EXPECT_EQ(Variable(), ns_.Name());
    ::unsetenv(RTAPI_NAMESPACE_VARIABLE);
    { const ScopedNamespace inner; }
    EXPECT_EQ(Variable(), std::nullopt);
    ::setenv(RTAPI_NAMESPACE_VARIABLE, ns_.Name().c_str(), 1);
}

}  // namespace
}  // namespace vekps::test
