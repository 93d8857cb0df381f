// The main of every test binary: runs a peer role when the binary was started as a peer,
// the tests otherwise.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

namespace vekps::test::detail {

namespace {

// Built on first use, so that registrations from any translation unit's static
// initialisation find it constructed.
std::map<std::string, PeerMain>& Roles() {
    static std::map<std::string, PeerMain> roles;
    return roles;
}

}  // namespace

bool RegisterPeerRole(const char* name, PeerMain main) {
    if (!Roles().emplace(name, main).second) {
        std::fprintf(stderr, "peer role '%s' is registered twice\n", name);
        std::abort();
    }
    return true;
}

PeerMain FindPeerRole(const std::string& name) {
    const auto it = Roles().find(name);
    return it == Roles().end() ? nullptr : it->second;
}

}  // namespace vekps::test::detail

int main(int argc, char** argv) {
    constexpr std::string_view PeerFlag = "--vekps-peer=";
    if (argc > 1 && std::string_view(argv[1]).starts_with(PeerFlag)) {
        const std::string role(std::string_view(argv[1]).substr(PeerFlag.size()));
        const vekps::test::PeerMain peerMain = vekps::test::detail::FindPeerRole(role);
        if (peerMain == nullptr) {
            std::fprintf(stderr, "unknown peer role '%s'\n", role.c_str());
            return 99;
        }
        return peerMain(std::vector<std::string>(argv + 2, argv + argc));
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
