/*
 * The system controller's side in miniature, against the installed stand-in platform and the
 * example path server: it posts the hello until the path server answers, leaves one cycle's
 * results in the data block, posts the cycle and checks the next die that the path server
 * publishes for them, then posts the stop. Exits 0 when every echo and word was as expected,
 * 1 otherwise (also after 20 s without an answer).
 *
 * The names, sizes and words come from the installed layout header, as a system controller's
 * own do; the codes and the rule are the example's (examples/README.md).
 */
#include <stdint.h>
#include <stdio.h>

#include <rtapi.h>
#include <vekpslink/link_layout.h>

enum {
    AnswerTimeoutMs = 20000,
    /* The answers are waited for in slices of this length. */
    SliceMs = 100,
    /* A hello posted before or while the path server runs Init is lost to its zero fill and
     * its reset of the events, so it is posted again until its echo comes. */
    HelloRepostMs = 500,
    HelloCode = 100,
    CycleCode = 101,
    StopCode = 199,
    SortStatus0 = 7,
    VisionInfo0 = 4240,
};

static volatile int32_t* control;
static volatile int32_t* data;
static RtHandle psToSysEvent;
static RtHandle sysToPsEvent;

static int Fail(const char* what) {
    fprintf(stderr, "controller: %s\n", what);
    return 1;
}

static void Post(int32_t code) {
    RtResetEvent(psToSysEvent);
    control[VEKPS_CommandCode_WORD] = code;
    RtSetEvent(sysToPsEvent);
}

/* Posts a code and waits for its echo, posting it again every repostSlices slices (0: never);
 * an echo of another code, a late answer to an earlier post, is passed over. Returns 0 on the
 * echo, 1 after AnswerTimeoutMs without it. */
static int PostUntilEchoed(int32_t code, uint32_t repostSlices) {
    uint32_t slice;
    Post(code);
    for (slice = 1; slice <= AnswerTimeoutMs / SliceMs; ++slice) {
        if (RtWaitForSingleObject(psToSysEvent, SliceMs) == RT_WAIT_OBJECT_0) {
            const int32_t echo = control[VEKPS_EchoCode_WORD];
            RtResetEvent(psToSysEvent);
            if (echo == code) {
                return 0;
            }
        } else if (repostSlices != 0 && slice % repostSlices == 0) {
            Post(code);
        }
    }
    fprintf(stderr, "controller: no echo of %d from the path server\n", (int)code);
    return 1;
}

int main(void) {
    void* controlLocation = NULL;
    void* dataLocation = NULL;
    int32_t j;
    RtHandle controlMemory = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, VEKPS_ControlMemory_BYTES,
                                                   VEKPS_ControlMemory_NAME, &controlLocation);
    RtHandle dataMemory = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, VEKPS_DataMemory_BYTES,
                                                VEKPS_DataMemory_NAME, &dataLocation);
    psToSysEvent = RtCreateEventA(NULL, 1, 0, VEKPS_PsToSysEvent_NAME);
    sysToPsEvent = RtCreateEventA(NULL, 1, 0, VEKPS_SysToPsEvent_NAME);
    if (controlMemory == 0 || dataMemory == 0 || psToSysEvent == 0 || sysToPsEvent == 0) {
        return Fail("cannot create the link's objects");
    }
    control = (volatile int32_t*)controlLocation;
    data = (volatile int32_t*)dataLocation;

    /* The path server's Init zero-fills both blocks, so nothing is written before its hello. */
    if (PostUntilEchoed(HelloCode, HelloRepostMs / SliceMs) != 0) {
        return 1;
    }
    for (j = 0; j < VEKPS_VisionAddressInfo_WORDS; ++j) {
        data[VEKPS_VisionAddressInfo_WORD + j] = VisionInfo0 + j;
    }
    data[VEKPS_SortStatus_WORD] = SortStatus0;
    data[VEKPS_NextDieReady_WORD] = 0;
    if (PostUntilEchoed(CycleCode, 0) != 0) {
        return 1;
    }
    /* The example's rule: NextDie[j] is VisionAddressInfo[j] + SortStatus[0]. */
    for (j = 0; j < VEKPS_NextDie_WORDS; ++j) {
        if (data[VEKPS_NextDie_WORD + j] != VisionInfo0 + j + SortStatus0) {
            fprintf(stderr, "controller: NextDie[%d] is %d, expected %d\n", (int)j,
                    (int)data[VEKPS_NextDie_WORD + j], (int)(VisionInfo0 + j + SortStatus0));
            return 1;
        }
    }
    if (data[VEKPS_NextDieReady_WORD] != 1) {
        return Fail("NextDieReady is not 1 after the cycle");
    }
    if (PostUntilEchoed(StopCode, 0) != 0) {
        return 1;
    }

    RtCloseHandle(sysToPsEvent);
    RtCloseHandle(psToSysEvent);
    RtCloseHandle(dataMemory);
    RtCloseHandle(controlMemory);
    printf("controller: hello, cycle and stop answered as expected\n");
    return 0;
}
