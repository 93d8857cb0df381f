/*
 * path_server.c: the smallest honest path server.
 *
 * It opens the link, answers the system controller's commands until it is told to stop, and
 * closes the link. For each cycle command it reads the controller's results (vision
 * addresses, sort status, alignment results), works out the next die and the next bin from
 * them by the demo's rule (README.md beside this file), publishes both and echoes the code.
 *
 * Build: cc path_server.c -lvekpslink. The object namespace comes from RTAPI_NAMESPACE, the
 * stand-in platform's setting; vek-controller and this program meet when they share it.
 */
#include <stdint.h>
#include <stdio.h>

#include "vekpslink.h"

/* The demo's command codes; every one is echoed back. */
enum { HELLO_CODE = 100, CYCLE_CODE = 101, STOP_CODE = 199 };

/* The caller's arrays of a table: 512 elements each always suffice. */
static int32_t vision[4][VEKPSLINK_TABLE_CAPACITY];
static int32_t align[3][VEKPSLINK_TABLE_CAPACITY];
static int32_t tableA[4][VEKPSLINK_TABLE_CAPACITY];
static int32_t tableB[4][VEKPSLINK_TABLE_CAPACITY];

/* Entries of a table that a count covers: none for 0 or below, never more than 512. */
static int32_t entries(int32_t count) {
    if (count <= 0) {
        return 0;
    }
    return count < VEKPSLINK_TABLE_CAPACITY ? count : VEKPSLINK_TABLE_CAPACITY;
}

static void answer_cycle(void) {
    int32_t count, info[4], s0, s4, s5, s6, s7, s12, alignCount, i, n, m;

    GetVisionAddressResult(&count, &info[0], &info[1], &info[2], &info[3], vision[0], vision[1],
                           vision[2], vision[3]);
    GetSortStatus(&s0, &s4, &s5, &s6, &s7, &s12);
    GetBTVisionAlignResult(&alignCount, align[0], align[1], align[2]);

    n = entries(count);
    for (i = 0; i < n; ++i) {
        tableA[0][i] = vision[0][i] + 1;
        tableA[1][i] = vision[1][i] + 1;
        tableA[2][i] = vision[2][i] + 1;
        tableA[3][i] = vision[3][i] + 1;
    }
    m = entries(alignCount);
    for (i = 0; i < m; ++i) {
        tableB[0][i] = align[0][i];
        tableB[1][i] = align[1][i];
        tableB[2][i] = align[2][i];
        tableB[3][i] = align[0][i] + align[1][i] + align[2][i];
    }
    /* The parameter words go in the order 0, 3, 4, 1, 2, 7, 5, 6 (vekpslink.h). */
    SetNextDie(info[0] + s0, info[1] + s0, info[2] + s0, info[3] + s0, s0, 300 + s0, 400 + s0,
               100 + s0, 200 + s0, 700 + s0, 500 + s0, 600 + s0, n, tableA[0], tableA[1], tableA[2],
               tableA[3], m, tableB[0], tableB[1], tableB[2], tableB[3]);
    SetNextBin(s4, s5, s6, s7, s12, n + m);
}

int main(void) {
    /* Init reports nothing. A getter writes its outputs only while the link is open, so two
     * words that keep values no open link can give them right after Init tell the path server
     * that the link did not open; Check_Command would return 0 at once forever. */
    int32_t pitch0 = INT32_MIN, pitch1 = INT32_MAX;
    int32_t code;

    Init();
    GetDiePitch(&pitch0, &pitch1);
    if (pitch0 == INT32_MIN && pitch1 == INT32_MAX) {
        fprintf(stderr, "path_server: the link did not open\n");
        return 1;
    }

    for (;;) {
        code = Check_Command();
        if (code == CYCLE_CODE) {
            answer_cycle();
        }
        Echo_Command(code);
        if (code == STOP_CODE) {
            break;
        }
    }
    Close();
    return 0;
}
