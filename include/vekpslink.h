/*
 * vekpslink.h: the path server's side of the link to the system controller.
 *
 * The path server and the system controller share two named shared memories and two named
 * manual-reset events of the real-time extension. This library is the path server's whole view
 * of them: four functions run the link, thirty copy 32-bit words between the caller and fixed
 * places of the 41,296-byte data block.
 *
 * Rules that hold for every function:
 *  - Every value is a 32-bit signed integer. Setters take words by value; getters take pointers
 *    to words that the caller owns. No pointer is kept beyond a call.
 *  - Every function returns 0, except Check_Command, which returns the command code.
 *  - No failure is ever reported. While the link is closed (before Init, after an Init that
 *    could not open it, after Close) every setter and getter does nothing at all: no word of
 *    the data block is read or written and the caller's outputs keep what they held.
 *  - Tables hold 512 entries (VEKPSLINK_TABLE_CAPACITY) and are handed over as a count and one
 *    array per column; element i of every array goes with entry i. A count is stored and
 *    reported exactly as given, negative or above 512 included; only entries 0 to 511 are ever
 *    copied. With a count of 0 or below the arrays are not touched, so they may be NULL.
 *  - The other process may read or write the data block at any moment. Each word is copied with
 *    one 32-bit access; groups of words are not atomic. SetNextDie and SetNextBin store their
 *    ready word last, after everything that it announces.
 *  - The setters and getters allocate nothing, never block and make no system call. The
 *    library takes no locks: calls from several threads are not serialised.
 */
#ifndef VEKPSLINK_H
#define VEKPSLINK_H

#include <stdint.h>

#if defined(_WIN32)
/* The exports are listed, with their ordinals, in the library's module-definition file. */
#define VEKPSLINK_API
#define VEKPSLINK_CALL __cdecl
#elif defined(VEKPSLINK_BUILDING)
#define VEKPSLINK_API __attribute__((visibility("default")))
#define VEKPSLINK_CALL
#else
#define VEKPSLINK_API
#define VEKPSLINK_CALL
#endif

#define VEKPSLINK_TABLE_CAPACITY 512

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The link ------------------------------------------------------------------------ */

/* Opens the link: opens (or creates) the control block "VEK_PS_SHM", the events
 * "VEK_PS_TO_SYS_EVENT" and "VEK_SYS_TO_PS_EVENT" and the data block "VEK_DATA_PS_SHM",
 * zero-fills both blocks and resets both events, whichever process created them. A link that
 * is already open is closed first. Returns 0 whether or not the link opened; a link that did
 * not open shows only in that the other functions do nothing. */
VEKPSLINK_API int32_t VEKPSLINK_CALL Init(void);

/* Releases everything Init opened. Closing a closed link does nothing.
 * Close must not run while another thread is blocked in Check_Command: that thread reads the
 * control block once it wakes, after Close has unmapped it. End the wait first: the
 * controller's next command ends it; the path server can also open "VEK_SYS_TO_PS_EVENT"
 * through the platform and set it itself (the waiting thread then returns the code that the
 * control block holds, and the caller must recognise that it asked for this); or the process
 * ends. Then call Close. */
VEKPSLINK_API int32_t VEKPSLINK_CALL Close(void);

/* Blocks, without a time limit, until the system controller signals "VEK_SYS_TO_PS_EVENT";
 * then reads the command code, resets the event and returns the code. Signals are not
 * counted: two codes posted before the call yield the later one, once. Returns 0 at once while
 * the link is closed (which the caller cannot tell from a command code of 0). */
VEKPSLINK_API int32_t VEKPSLINK_CALL Check_Command(void);

/* Stores code as the echo code and then signals "VEK_PS_TO_SYS_EVENT". Does nothing while the
 * link is closed. */
VEKPSLINK_API int32_t VEKPSLINK_CALL Echo_Command(int32_t code);

/* ---- Die exchange -------------------------------------------------------------------- */

/* Publishes the next die: the four record words, the eight parameter words, table A
 * (tableACount entries of four columns) and table B, then stores 1 in the die ready word as the
 * last store. Each count is stored as given; entries 0 to min(count, 512) - 1 are copied from
 * the arrays, so each array must hold that many elements. Entries at or above the count keep
 * what they held. Note the parameter order: nextDieParam0, 3, 4, 1, 2, 7, 5, 6. */
VEKPSLINK_API int32_t VEKPSLINK_CALL SetNextDie(
    int32_t nextDieWord0, int32_t nextDieWord1, int32_t nextDieWord2, int32_t nextDieWord3,
    int32_t nextDieParam0, int32_t nextDieParam3, int32_t nextDieParam4, int32_t nextDieParam1,
    int32_t nextDieParam2, int32_t nextDieParam7, int32_t nextDieParam5, int32_t nextDieParam6,
    int32_t tableACount, const int32_t* tableAColumn0, const int32_t* tableAColumn1,
    const int32_t* tableAColumn2, const int32_t* tableAColumn3, int32_t tableBCount,
    const int32_t* tableBColumn0, const int32_t* tableBColumn1, const int32_t* tableBColumn2,
    const int32_t* tableBColumn3);

/* Publishes the second die record: its words 1 to 3 receive the three arguments and word 0,
 * which no argument supplies, receives 0, so the record is written whole and the same way every
 * time. Stores no ready word. */
VEKPSLINK_API int32_t VEKPSLINK_CALL SetNextDie2(int32_t nextDie2Word1, int32_t nextDie2Word2,
                                                 int32_t nextDie2Word3);

/* Publishes the two words of the index-die location. */
VEKPSLINK_API int32_t VEKPSLINK_CALL SetNextIndexDieLoc(int32_t nextIndexDieLoc0,
                                                        int32_t nextIndexDieLoc1);

/* Delivers the index-die result word. (The name is spelt "Resule".) */
VEKPSLINK_API int32_t VEKPSLINK_CALL GetNextIndexDieResule(int32_t* nextIndexDieResult);

/* Delivers the four vision-address info words, then the vision-address count exactly as the
 * block holds it, then entries 0 to min(count, 512) - 1 of the four-column vision-address
 * table. Array elements at 512 and above are never written, whatever the count says: arrays of
 * 512 elements always suffice. With a count of 0 or below the arrays are not touched. */
VEKPSLINK_API int32_t VEKPSLINK_CALL
GetVisionAddressResult(int32_t* addressCount, int32_t* addressInfo0, int32_t* addressInfo1,
                       int32_t* addressInfo2, int32_t* addressInfo3, int32_t* addressColumn0,
                       int32_t* addressColumn1, int32_t* addressColumn2, int32_t* addressColumn3);

/* ---- Sort and bin exchange ----------------------------------------------------------- */

/* Publishes the next bin: its words 0 to 5 receive the six arguments and words 6 and 7, which
 * no argument supplies, receive 0; then 1 is stored in the bin ready word as the last store. */
VEKPSLINK_API int32_t VEKPSLINK_CALL SetNextBin(int32_t nextBinWord0, int32_t nextBinWord1,
                                                int32_t nextBinWord2, int32_t nextBinWord3,
                                                int32_t nextBinWord4, int32_t nextBinWord5);

/* Publishes the current-bin-full word. */
VEKPSLINK_API int32_t VEKPSLINK_CALL SetCurrentBinFull(int32_t currentBinFull);

/* Copies the fourteen sort-status words in one pass, then delivers words 0, 4, 5, 6, 7 and 12
 * of that copy. */
VEKPSLINK_API int32_t VEKPSLINK_CALL GetSortStatus(int32_t* sortStatus0, int32_t* sortStatus4,
                                                   int32_t* sortStatus5, int32_t* sortStatus6,
                                                   int32_t* sortStatus7, int32_t* sortStatus12);

/* Delivers the abort-bin word. */
VEKPSLINK_API int32_t VEKPSLINK_CALL GetAbortBinID(int32_t* abortBinID);

/* Stores and delivers the four change-bin words. */
VEKPSLINK_API int32_t VEKPSLINK_CALL SetChangeBinData(int32_t changeBinData0,
                                                      int32_t changeBinData1,
                                                      int32_t changeBinData2,
                                                      int32_t changeBinData3);
VEKPSLINK_API int32_t VEKPSLINK_CALL GetChangeBinData(int32_t* changeBinData0,
                                                      int32_t* changeBinData1,
                                                      int32_t* changeBinData2,
                                                      int32_t* changeBinData3);

/* Delivers the two target-bin words. */
VEKPSLINK_API int32_t VEKPSLINK_CALL GetTargetBinData(int32_t* targetBinData0,
                                                      int32_t* targetBinData1);

/* Stores frameCount as the target-bin frame count first, then copies entries
 * 0 to min(frameCount, 512) - 1 of the two columns. An entry at or above the count that the
 * block holds when the entry is reached (the system controller may lower it) is skipped. */
VEKPSLINK_API int32_t VEKPSLINK_CALL SetTargetBinFrameList(int32_t frameCount,
                                                           const int32_t* frameColumn0,
                                                           const int32_t* frameColumn1);

/* Delivers the clear-bin mini-die count. */
VEKPSLINK_API int32_t VEKPSLINK_CALL GetClearBinMiniDieCount(int32_t* clearBinMiniDieCount);

/* Store and deliver the two current-preload words and, separately, the two next-preload
 * words; neither pair touches the other. */
VEKPSLINK_API int32_t VEKPSLINK_CALL SetCurrentPreloadBinData(int32_t currentPreloadBinData0,
                                                              int32_t currentPreloadBinData1);
VEKPSLINK_API int32_t VEKPSLINK_CALL GetCurrentPreloadBinData(int32_t* currentPreloadBinData0,
                                                              int32_t* currentPreloadBinData1);
VEKPSLINK_API int32_t VEKPSLINK_CALL SetNextPreloadBinData(int32_t nextPreloadBinData0,
                                                           int32_t nextPreloadBinData1);
VEKPSLINK_API int32_t VEKPSLINK_CALL GetNextPreloadBinData(int32_t* nextPreloadBinData0,
                                                           int32_t* nextPreloadBinData1);

/* ---- Bin-table alignment exchange ---------------------------------------------------- */

/* Stores refPosCount as the reference-position count first, then copies entries
 * 0 to min(refPosCount, 512) - 1 of the three columns. An entry at or above the count that the
 * block holds when the entry is reached is skipped. */
VEKPSLINK_API int32_t VEKPSLINK_CALL SetBTVisionAlignRefPos(int32_t refPosCount,
                                                            const int32_t* refPosColumn0,
                                                            const int32_t* refPosColumn1,
                                                            const int32_t* refPosColumn2);

/* Delivers the alignment-result count exactly as the block holds it, then fills elements
 * 0 to min(count, 512) - 1 of the three arrays: with the table entry while its index is below
 * the count that the block holds when the entry is read, with zeros otherwise. Array elements
 * at 512 and above are never written: arrays of 512 elements always suffice. With a count of 0
 * or below the arrays are not touched. */
VEKPSLINK_API int32_t VEKPSLINK_CALL GetBTVisionAlignResult(int32_t* resultCount,
                                                            int32_t* resultColumn0,
                                                            int32_t* resultColumn1,
                                                            int32_t* resultColumn2);

/* Store and deliver the alignment calibration word and, separately, the alignment parameter
 * word. */
VEKPSLINK_API int32_t VEKPSLINK_CALL SetBTAlignCalParameters(int32_t calParameters);
VEKPSLINK_API int32_t VEKPSLINK_CALL GetBTAlignCalParameters(int32_t* calParameters);
VEKPSLINK_API int32_t VEKPSLINK_CALL SetBTAlignParameters(int32_t alignParameters);
VEKPSLINK_API int32_t VEKPSLINK_CALL GetBTAlignParameters(int32_t* alignParameters);

/* ---- Settings exchange --------------------------------------------------------------- */

/* Store and deliver the two die-pitch words, the six debug parameters and the three prescan
 * words; argument k always goes with word k of its group. */
VEKPSLINK_API int32_t VEKPSLINK_CALL SetDiePitch(int32_t diePitch0, int32_t diePitch1);
VEKPSLINK_API int32_t VEKPSLINK_CALL GetDiePitch(int32_t* diePitch0, int32_t* diePitch1);
VEKPSLINK_API int32_t VEKPSLINK_CALL
SetDebugParameters(int32_t debugParameter0, int32_t debugParameter1, int32_t debugParameter2,
                   int32_t debugParameter3, int32_t debugParameter4, int32_t debugParameter5);
VEKPSLINK_API int32_t VEKPSLINK_CALL
GetDebugParameters(int32_t* debugParameter0, int32_t* debugParameter1, int32_t* debugParameter2,
                   int32_t* debugParameter3, int32_t* debugParameter4, int32_t* debugParameter5);
VEKPSLINK_API int32_t VEKPSLINK_CALL SetPrescanDatas(int32_t prescanData0, int32_t prescanData1,
                                                     int32_t prescanData2);
VEKPSLINK_API int32_t VEKPSLINK_CALL GetPrescanDatas(int32_t* prescanData0, int32_t* prescanData1,
                                                     int32_t* prescanData2);

#ifdef __cplusplus
}
#endif

#endif /* VEKPSLINK_H */
