// The controller API on a platform that is no stand-in (its library has none of the stand-in's
// own functions), with the lookup of them (RtStandInFind of rtapi_standin.h) answered by this
// test: a namespace given by name is refused before anything is opened, since the real platform
// has none and the open would reach the machine's own link, and so is the removal of a
// namespace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "rtapi.h"
#include "rtapi_standin.h"
#include "support/test_support.h"
#include "vekctl.h"

// The real platform's answer. Defined here, it keeps the linker from taking the one of the
// library rtapi_standin_find.
extern "C" const RtStandInFunctions* RtStandInFind(void) {
    return nullptr;
}

namespace vekps::test {
namespace {

TEST(VekctlWithoutAStandIn, ANamedNamespaceIsRefusedAndNothingIsOpened) {
    ScopedNamespace own;
    const std::string other = own.Name() + "-other";
    vekctl_link* link = nullptr;
    EXPECT_EQ(vekctl_open(other.c_str(), VEKCTL_CONTROL, &link), VEKCTL_UNSUPPORTED);
    EXPECT_EQ(link, nullptr);
    EXPECT_EQ(std::string(vekctl_last_error()),
              "namespace '" + other +
                  "': the platform has no namespaces (it is not a stand-in); open with NULL");
    // Nothing was created, in either namespace, and the variable is the process's own.
    EXPECT_EQ(std::string(std::getenv(RTAPI_NAMESPACE_VARIABLE)), own.Name());
    void* location = nullptr;
    EXPECT_EQ(RtOpenSharedMemoryA(RT_SHM_MAP_READ, 0, "VEK_PS_SHM", &location), nullptr);
    ASSERT_TRUE(SetNamespaceVariable(other.c_str()));
    EXPECT_EQ(RtOpenSharedMemoryA(RT_SHM_MAP_READ, 0, "VEK_PS_SHM", &location), nullptr);
    ASSERT_TRUE(SetNamespaceVariable(own.Name().c_str()));

    int32_t removed = -1;
    EXPECT_EQ(vekctl_remove_namespace(nullptr, &removed), VEKCTL_UNSUPPORTED);
    EXPECT_EQ(removed, -1);
    EXPECT_EQ(std::string(vekctl_last_error()),
              "the platform has no RtStandInRemoveNamespace (it is not a stand-in): its named "
              "objects cannot be removed");

    // Without a name, the platform's one set of names.
    ASSERT_EQ(vekctl_open(nullptr, VEKCTL_CONTROL, &link), VEKCTL_OK) << vekctl_last_error();
    EXPECT_EQ(vekctl_close(link), VEKCTL_OK);
}

}  // namespace
}  // namespace vekps::test
