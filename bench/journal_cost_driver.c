/* journal_cost_driver.c: calls each of the 34 exported functions a fixed number of times, for
 * tools/journal_cost.sh, which counts the instructions of each under callgrind in two builds of
 * the library and compares them function by function.
 *
 * The driver is the path server and its own system controller: it opens the link, gives the two
 * result tables a count, and before each Check_Command sets the event that it waits on, so that
 * the call takes the command at once. Echo_Command sets the other event, which nobody waits on.
 * Every setter and getter runs with the same arguments every time. The namespace is the
 * caller's (RTAPI_NAMESPACE); the objects are left for the caller to remove.
 *
 *   journal_cost_driver [calls] [table entries]     (defaults: 1000 and 8)
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "rtapi.h"
#include "vekpslink.h"

#define MaxEntries 512

static int32_t in[4][MaxEntries];
static int32_t out[4][MaxEntries];

int main(int argc, char** argv) {
    const long calls = argc > 1 ? atol(argv[1]) : 1000;
    int32_t entries = argc > 2 ? (int32_t)atol(argv[2]) : 8;
    if (entries < 0 || entries > MaxEntries) {
        entries = 8;
    }
    int32_t w[8];
    memset(w, 0, sizeof w);
    for (int c = 0; c < 4; ++c) {
        for (int i = 0; i < MaxEntries; ++i) {
            in[c][i] = c * 1000 + i;
        }
    }

    Init();
    void* location = 0;
    RtHandle data = RtOpenSharedMemoryA(RT_SHM_MAP_READ | RT_SHM_MAP_WRITE, 0, "VEK_DATA_PS_SHM",
                                        &location);
    RtHandle sysToPs = RtOpenEventA(0, 0, "VEK_SYS_TO_PS_EVENT");
    if (data == 0 || location == 0 || sysToPs == 0) {
        return 1;
    }
    /* VisionAddressCount (word 2052) and BTAlignResultCount (word 6201): the getters copy this
     * many entries. */
    ((volatile int32_t*)location)[2052] = entries;
    ((volatile int32_t*)location)[6201] = entries;

    for (long k = 0; k < calls; ++k) {
        RtSetEvent(sysToPs);
        const int32_t code = Check_Command();
        Echo_Command(code);
        SetNextDie(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, entries, in[0], in[1], in[2], in[3],
                   entries, in[0], in[1], in[2], in[3]);
        SetNextDie2(1, 2, 3);
        SetNextIndexDieLoc(1, 2);
        GetNextIndexDieResule(&w[0]);
        GetVisionAddressResult(&w[0], &w[1], &w[2], &w[3], &w[4], out[0], out[1], out[2], out[3]);
        SetNextBin(1, 2, 3, 4, 5, 6);
        SetCurrentBinFull(1);
        GetSortStatus(&w[0], &w[1], &w[2], &w[3], &w[4], &w[5]);
        GetAbortBinID(&w[0]);
        SetChangeBinData(1, 2, 3, 4);
        GetChangeBinData(&w[0], &w[1], &w[2], &w[3]);
        GetTargetBinData(&w[0], &w[1]);
        SetTargetBinFrameList(entries, in[0], in[1]);
        GetClearBinMiniDieCount(&w[0]);
        SetCurrentPreloadBinData(1, 2);
        GetCurrentPreloadBinData(&w[0], &w[1]);
        SetNextPreloadBinData(1, 2);
        GetNextPreloadBinData(&w[0], &w[1]);
        SetBTVisionAlignRefPos(entries, in[0], in[1], in[2]);
        GetBTVisionAlignResult(&w[0], out[0], out[1], out[2]);
        SetBTAlignCalParameters(1);
        GetBTAlignCalParameters(&w[0]);
        SetBTAlignParameters(1);
        GetBTAlignParameters(&w[0]);
        SetDiePitch(1, 2);
        GetDiePitch(&w[0], &w[1]);
        SetDebugParameters(1, 2, 3, 4, 5, 6);
        GetDebugParameters(&w[0], &w[1], &w[2], &w[3], &w[4], &w[5]);
        SetPrescanDatas(1, 2, 3);
        GetPrescanDatas(&w[0], &w[1], &w[2]);
    }
    /* Init and Close as often as the exchange functions, a tenth: they open and close objects. */
    for (long k = 0; k < calls / 10; ++k) {
        Close();
        Init();
    }
    Close();
    RtCloseHandle(sysToPs);
    RtCloseHandle(data);
    return 0;
}
