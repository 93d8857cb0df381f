// fuzz_platform.h: the platform under the fuzzed library. Every shared memory is one heap block
// of exactly the size it was created with, so that AddressSanitizer sees any access past its
// end; events are flags, and a wait returns at once.
#ifndef VEKPSLINK_TESTS_FUZZ_FUZZ_PLATFORM_H
#define VEKPSLINK_TESTS_FUZZ_FUZZ_PLATFORM_H

#include <cstdint>
#include <string>

namespace vekps::fuzz {

// Makes a region of that name and exact size (as a peer that was there first would), filled
// with `fill`; replaces one that exists.
void MakeRegion(const std::string& name, uint32_t size, unsigned char fill);
// The bytes of a named region and its size; nullptr when there is none.
int32_t* Region(const std::string& name, uint32_t* size);
// Frees every region and event and forgets every handle.
void ResetPlatform();

}  // namespace vekps::fuzz

#endif  // VEKPSLINK_TESTS_FUZZ_FUZZ_PLATFORM_H
