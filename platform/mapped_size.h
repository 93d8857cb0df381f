// mapped_size.h: how many bytes the operating system has mapped at an address.
//
// The link zero-fills a region that it opened over the size it expects, but the platform's
// open gives no size: a region that another process created smaller would be written past its
// end. Before the fill, the link therefore asks the system how large the view at the region's
// address is. This is a question to the operating system, not to the real-time platform, so it
// is not one of the platform operations; each system has its own implementation
// (platform/posix/mapped_size_posix.cpp, platform/win32/mapped_size_win32.cpp), and the unit
// tests' fake platform has one over its own regions.
#ifndef VEKPSLINK_PLATFORM_MAPPED_SIZE_H
#define VEKPSLINK_PLATFORM_MAPPED_SIZE_H

#include <cstdint>

namespace vekps {

// The number of bytes from `address` to the end of the shared view that contains it, in whole
// pages as the system maps them; 0 when the system cannot tell or the address does not lie in
// a plain shared view (private or anonymous memory, a platform that maps differently). A 0
// means "unknown", never "too small": the caller then trusts the region as it always did.
uint64_t MappedViewBytes(const void* address);

}  // namespace vekps

#endif  // VEKPSLINK_PLATFORM_MAPPED_SIZE_H
