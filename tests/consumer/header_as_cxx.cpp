// The installed headers compile as C++ too, under the same warnings as the C programs.
#include <vekpslink.h>
#include <vekpslink/link_layout.h>

static_assert(VEKPSLINK_TABLE_CAPACITY == 512);
static_assert(VEKPS_TABLE_CAPACITY == VEKPSLINK_TABLE_CAPACITY);

int32_t ConsumerCallsFromCxx() {
    int32_t pitch[2] = {0, 0};
    return GetDiePitch(&pitch[0], &pitch[1]);
}
