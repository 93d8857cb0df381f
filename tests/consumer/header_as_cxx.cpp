// The installed header compiles as C++ too, under the same warnings as the C programs.
#include <vekpslink.h>

static_assert(VEKPSLINK_TABLE_CAPACITY == 512);

int32_t ConsumerCallsFromCxx() {
    int32_t pitch[2] = {0, 0};
    return GetDiePitch(&pitch[0], &pitch[1]);
}
