/*
 * The system controller's side in miniature, against the installed stand-in platform: it
 * waits for the path server's hello, sends one exchange command and checks the answer in the
 * data block, then tells the path server to quit. Exits 0 when every echo and word was as
 * expected, 1 otherwise (also after 20 s without an answer).
 *
 * The names, sizes and words come from the installed layout header, as a system controller's
 * own do.
 */
#include <stdint.h>
#include <stdio.h>

#include <rtapi.h>
#include <vekpslink/link_layout.h>

enum {
    AnswerTimeoutMs = 20000,
    CommandHello = 1,
    CommandExchange = 7,
    CommandQuit = 99,
    CalParameters = 4242,
};

static volatile int32_t* control;
static volatile int32_t* data;
static RtHandle psToSysEvent;
static RtHandle sysToPsEvent;

static int Fail(const char* what) {
    fprintf(stderr, "controller: %s\n", what);
    return 1;
}

/* Waits for the path server's echo, takes it and checks its code. */
static int ExpectEcho(int32_t code) {
    if (RtWaitForSingleObject(psToSysEvent, AnswerTimeoutMs) != RT_WAIT_OBJECT_0) {
        return Fail("no echo from the path server");
    }
    RtResetEvent(psToSysEvent);
    if (control[VEKPS_EchoCode_WORD] != code) {
        fprintf(stderr, "controller: echo %d, expected %d\n", (int)control[VEKPS_EchoCode_WORD],
                (int)code);
        return 1;
    }
    return 0;
}

static void Send(int32_t code) {
    control[VEKPS_CommandCode_WORD] = code;
    RtSetEvent(sysToPsEvent);
}

int main(void) {
    void* controlLocation = NULL;
    void* dataLocation = NULL;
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
    if (ExpectEcho(CommandHello) != 0) {
        return 1;
    }
    data[VEKPS_BTAlignCalParameters_WORD] = CalParameters;
    Send(CommandExchange);
    if (ExpectEcho(CommandExchange) != 0) {
        return 1;
    }
    if (data[VEKPS_DiePitch_WORD] != CalParameters + 1 ||
        data[VEKPS_DiePitch_WORD + 1] != CalParameters + 2) {
        fprintf(stderr, "controller: pitch words %d %d, expected %d %d\n",
                (int)data[VEKPS_DiePitch_WORD], (int)data[VEKPS_DiePitch_WORD + 1],
                CalParameters + 1, CalParameters + 2);
        return 1;
    }
    Send(CommandQuit);
    if (ExpectEcho(CommandQuit) != 0) {
        return 1;
    }

    RtCloseHandle(sysToPsEvent);
    RtCloseHandle(psToSysEvent);
    RtCloseHandle(dataMemory);
    RtCloseHandle(controlMemory);
    printf("controller: hello, exchange and quit answered as expected\n");
    return 0;
}
