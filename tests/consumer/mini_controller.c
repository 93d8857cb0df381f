/*
 * The system controller's side in miniature, against the installed stand-in platform: it
 * waits for the path server's hello, sends one exchange command and checks the answer in the
 * data block, then tells the path server to quit. Exits 0 when every echo and word was as
 * expected, 1 otherwise (also after 20 s without an answer).
 *
 * The places of the words are this test's own, from the layout of the two blocks.
 */
#include <stdint.h>
#include <stdio.h>

#include <rtapi.h>

enum {
    ControlBlockBytes = 16,
    CommandCodeWord = 2, /* byte 8 of the control block */
    EchoCodeWord = 3,    /* byte 12 */
    DataBlockBytes = 41296,
    BTAlignCalParametersWord = 6202,
    DiePitchWord = 10311, /* and 10312 */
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
    if (control[EchoCodeWord] != code) {
        fprintf(stderr, "controller: echo %d, expected %d\n", (int)control[EchoCodeWord],
                (int)code);
        return 1;
    }
    return 0;
}

static void Send(int32_t code) {
    control[CommandCodeWord] = code;
    RtSetEvent(sysToPsEvent);
}

int main(void) {
    void* controlLocation = NULL;
    void* dataLocation = NULL;
    RtHandle controlMemory = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, ControlBlockBytes,
                                                   "VEK_PS_SHM", &controlLocation);
    RtHandle dataMemory = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, DataBlockBytes,
                                                "VEK_DATA_PS_SHM", &dataLocation);
    psToSysEvent = RtCreateEventA(NULL, 1, 0, "VEK_PS_TO_SYS_EVENT");
    sysToPsEvent = RtCreateEventA(NULL, 1, 0, "VEK_SYS_TO_PS_EVENT");
    if (controlMemory == 0 || dataMemory == 0 || psToSysEvent == 0 || sysToPsEvent == 0) {
        return Fail("cannot create the link's objects");
    }
    control = (volatile int32_t*)controlLocation;
    data = (volatile int32_t*)dataLocation;

    /* The path server's Init zero-fills both blocks, so nothing is written before its hello. */
    if (ExpectEcho(CommandHello) != 0) {
        return 1;
    }
    data[BTAlignCalParametersWord] = CalParameters;
    Send(CommandExchange);
    if (ExpectEcho(CommandExchange) != 0) {
        return 1;
    }
    if (data[DiePitchWord] != CalParameters + 1 || data[DiePitchWord + 1] != CalParameters + 2) {
        fprintf(stderr, "controller: pitch words %d %d, expected %d %d\n", (int)data[DiePitchWord],
                (int)data[DiePitchWord + 1], CalParameters + 1, CalParameters + 2);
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
