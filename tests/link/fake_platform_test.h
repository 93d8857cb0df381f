// fake_platform_test.h: the fixture of the link's unit tests, which run the product code on the
// recording fake platform.
#ifndef VEKPSLINK_TESTS_LINK_FAKE_PLATFORM_TEST_H
#define VEKPSLINK_TESTS_LINK_FAKE_PLATFORM_TEST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fakes/fake_rtapi.h"
#include "link/rt_objects.h"

namespace vekps::test {

// Turns the library's diagnostic switch on or off for one scope and restores it afterwards.
class ScopedDiagnosticSwitch {
  public:
    explicit ScopedDiagnosticSwitch(int32_t value) : previous_(diagnosticSwitch) {
        diagnosticSwitch = value;
    }
    ~ScopedDiagnosticSwitch() { diagnosticSwitch = previous_; }
    ScopedDiagnosticSwitch(const ScopedDiagnosticSwitch&) = delete;
    ScopedDiagnosticSwitch& operator=(const ScopedDiagnosticSwitch&) = delete;

  private:
    int32_t previous_;
};

// The calls the fake has seen since the given position, each as "<operation> <object name>".
inline std::vector<std::string> Trace(std::size_t from = 0) {
    std::vector<std::string> trace;
    const std::vector<fake::Call>& calls = fake::Platform().Calls();
    for (std::size_t i = from; i < calls.size(); ++i) {
        std::string entry = fake::OpName(calls[i].op);
        if (!calls[i].name.empty()) {
            entry += " " + calls[i].name;
        }
        trace.push_back(entry);
    }
    return trace;
}

class FakePlatformTest : public ::testing::Test {
  protected:
    void SetUp() override { fake::Platform().Reset(); }
    void TearDown() override { fake::Platform().Reset(); }

    static fake::FakePlatform& Fake() { return fake::Platform(); }

    // Everything opened has been closed, and nothing was closed twice or never opened.
    static void ExpectNothingHeld() {
        EXPECT_TRUE(Fake().OpenHandles().empty()) << "a handle leaked";
        EXPECT_TRUE(Fake().Misuses().empty()) << "first: " << Fake().Misuses().front();
    }
};

}  // namespace vekps::test

#endif  // VEKPSLINK_TESTS_LINK_FAKE_PLATFORM_TEST_H
