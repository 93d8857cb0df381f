// foreign_region.h: a shared memory that another process (a controller built with another
// layout, say) created at a size of its own and filled with its own bytes, so that a test sees
// any byte that the code under test writes into it. The handle stays open for the object's
// whole life: on Windows a region vanishes with its last handle.
#ifndef VEKPSLINK_TESTS_SUPPORT_FOREIGN_REGION_H
#define VEKPSLINK_TESTS_SUPPORT_FOREIGN_REGION_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "rtapi.h"

namespace vekps::test {

class ForeignRegion {
  public:
    // fill(i) is the byte at offset i.
    ForeignRegion(const char* name, uint32_t size, unsigned char (*fill)(uint32_t)) : size_(size) {
        void* location = nullptr;
        handle_ = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, size, name, &location);
        bytes_ = static_cast<unsigned char*>(location);
        for (uint32_t i = 0; bytes_ != nullptr && i < size_; ++i) {
            Byte(i).store(fill(i), std::memory_order_relaxed);
        }
    }
    ~ForeignRegion() {
        if (handle_ != nullptr) {
            RtCloseHandle(handle_);
        }
    }
    ForeignRegion(const ForeignRegion&) = delete;
    ForeignRegion& operator=(const ForeignRegion&) = delete;

    bool Valid() const { return handle_ != nullptr && bytes_ != nullptr; }
    const unsigned char* Address() const { return bytes_; }
    // The region's bytes as they stand, each read once.
    std::vector<unsigned char> Bytes() const {
        std::vector<unsigned char> bytes;
        for (uint32_t i = 0; bytes_ != nullptr && i < size_; ++i) {
            bytes.push_back(Byte(i).load(std::memory_order_relaxed));
        }
        return bytes;
    }

  private:
    // The other side may be writing: every byte is one atomic access.
    std::atomic_ref<unsigned char> Byte(uint32_t i) const {
        return std::atomic_ref<unsigned char>(bytes_[i]);
    }

    uint32_t size_;
    RtHandle handle_ = nullptr;
    unsigned char* bytes_ = nullptr;
};

}  // namespace vekps::test

#endif  // VEKPSLINK_TESTS_SUPPORT_FOREIGN_REGION_H
