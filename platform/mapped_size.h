// mapped_size.h: how many bytes the operating system has mapped at an address.
//
// The link zero-fills a region that it opened over the size it expects, but the platform's
// open gives no size: a region that another process created smaller would be written past its
// end. Before the fill, the link therefore asks the system how large the view at the region's
// address is. This is a question to the operating system, not to the real-time platform, so it
// is not one of the platform operations; each system has its own implementation
// (platform/posix/mapped_size_posix.cpp, platform/win32/mapped_size_win32.cpp), and the unit
// tests' fake platform has one over its own regions. The tools ask the same question of the
// blocks they open, and judge the answer by the same rule (ViewHolds).
#ifndef VEKPSLINK_PLATFORM_MAPPED_SIZE_H
#define VEKPSLINK_PLATFORM_MAPPED_SIZE_H

#include <cstdint>

namespace vekps {

// The number of bytes from `address` to the end of the shared view that contains it, in whole
// pages as the system maps them; 0 when the system cannot tell or the address does not lie in
// a plain shared view (private or anonymous memory, a platform that maps differently). A 0
// means "unknown", never "too small": the caller then trusts the region and opens it.
uint64_t MappedViewBytes(const void* address);

// Whether a region whose view the system gives as viewBytes (MappedViewBytes) can carry the
// neededBytes that the link reads and writes. This is the one rule by which the link's Init,
// the controller tool and the tools' status report judge a block, so that none of them refuses
// what another accepts. The view is counted in whole pages: a region a few bytes short inside
// its last page still opens, since every access the link makes lands on a page of the view and
// so can corrupt nothing. An unknown view (0) is trusted, so that a platform whose mappings
// look different is never refused.
constexpr bool ViewHolds(uint64_t viewBytes, uint64_t neededBytes) {
    return viewBytes == 0 || viewBytes >= neededBytes;
}

}  // namespace vekps

#endif  // VEKPSLINK_PLATFORM_MAPPED_SIZE_H
