/*
 * vekpslink/link_layout.h: the link as a system controller addresses it: the four named
 * objects, the sizes of both blocks, and every field of both blocks by its word.
 *
 * Generated from the library's field table by `vek-controller layout --c-header`;
 * do not edit. tools/update_layout_files.sh writes it anew, and a test fails when
 * it is out of date. It is plain C89, includes nothing and compiles as C++ too.
 * docs/link.md says what each side does with the objects, and when.
 *
 * Every word is a 32-bit signed integer in the processor's little-endian order,
 * read and written with one aligned 32-bit access; word w of a block lies at byte
 * 4 * w. A table is stored column by column, VEKPS_TABLE_CAPACITY entries each:
 * entry i of column c lies at word VEKPS_TABLE_ENTRY_WORD(first, c, i), and the
 * table's count word tells how many entries are in use.
 *
 * For each field F of either block:
 *   VEKPS_F_WORD        its first word in its block
 *   VEKPS_F_WORDS       the words it takes
 *   VEKPS_F_WRITER      who writes it, one of VEKPS_WRITER_...
 * and for a table also:
 *   VEKPS_F_COLUMNS     its columns
 *   VEKPS_F_COUNT_WORD  the word that counts its entries
 */
#ifndef VEKPSLINK_LINK_LAYOUT_H
#define VEKPSLINK_LINK_LAYOUT_H

/* ---- The four named objects ---- */

/* VEK_PS_SHM: shared memory, the control block */
#define VEKPS_ControlMemory_NAME "VEK_PS_SHM"
#define VEKPS_ControlMemory_BYTES 16
#define VEKPS_ControlMemory_WORDS 4

/* VEK_DATA_PS_SHM: shared memory, the data block */
#define VEKPS_DataMemory_NAME "VEK_DATA_PS_SHM"
#define VEKPS_DataMemory_BYTES 41296
#define VEKPS_DataMemory_WORDS 10324

/* VEK_PS_TO_SYS_EVENT: manual-reset event, path server to controller */
#define VEKPS_PsToSysEvent_NAME "VEK_PS_TO_SYS_EVENT"

/* VEK_SYS_TO_PS_EVENT: manual-reset event, controller to path server */
#define VEKPS_SysToPsEvent_NAME "VEK_SYS_TO_PS_EVENT"

/* ---- The format ---- */

/* The entries of every table. */
#define VEKPS_TABLE_CAPACITY 512
/* The word of entry i of column c of the table whose first word is first. */
#define VEKPS_TABLE_ENTRY_WORD(first, c, i) ((first) + VEKPS_TABLE_CAPACITY * (c) + (i))

/* The layout digest that a trace carries: two programs that agree on it agree on
 * where every field of the data block is. As a trace writes it, and as its two
 * 32-bit halves, since C89 has no 64-bit integer. */
#define VEKPS_LAYOUT_DIGEST "0x8b79105ea163e289"
#define VEKPS_LAYOUT_DIGEST_HIGH 0x8b79105eUL
#define VEKPS_LAYOUT_DIGEST_LOW 0xa163e289UL

/* Who writes a field: the path server through the library, the system controller,
 * both (stored and read back through the library, and open to the controller), or
 * nobody (a reserved word, which keeps its place in the format). */
#define VEKPS_WRITER_PATH_SERVER 0
#define VEKPS_WRITER_CONTROLLER 1
#define VEKPS_WRITER_BOTH 2
#define VEKPS_WRITER_RESERVED 3

/* ---- The control block VEK_PS_SHM, word by word ---- */

/* ControllerWord0: word; written by the system controller */
#define VEKPS_ControllerWord0_WORD 0
#define VEKPS_ControllerWord0_WORDS 1
#define VEKPS_ControllerWord0_WRITER VEKPS_WRITER_CONTROLLER

/* ControllerWord1: word; written by the system controller */
#define VEKPS_ControllerWord1_WORD 1
#define VEKPS_ControllerWord1_WORDS 1
#define VEKPS_ControllerWord1_WRITER VEKPS_WRITER_CONTROLLER

/* CommandCode: word; written by the system controller */
#define VEKPS_CommandCode_WORD 2
#define VEKPS_CommandCode_WORDS 1
#define VEKPS_CommandCode_WRITER VEKPS_WRITER_CONTROLLER

/* EchoCode: word; written by the path server */
#define VEKPS_EchoCode_WORD 3
#define VEKPS_EchoCode_WORDS 1
#define VEKPS_EchoCode_WRITER VEKPS_WRITER_PATH_SERVER

/* ---- The data block VEK_DATA_PS_SHM, field by field ---- */

/* VisionAddressInfo: record of 4; written by the system controller (GetVisionAddressResult) */
#define VEKPS_VisionAddressInfo_WORD 0
#define VEKPS_VisionAddressInfo_WORDS 4
#define VEKPS_VisionAddressInfo_WRITER VEKPS_WRITER_CONTROLLER

/* VisionAddressTable: table of 4 x 512, count VisionAddressCount; written by the system
 * controller (GetVisionAddressResult) */
#define VEKPS_VisionAddressTable_WORD 4
#define VEKPS_VisionAddressTable_WORDS 2048
#define VEKPS_VisionAddressTable_COLUMNS 4
#define VEKPS_VisionAddressTable_COUNT_WORD 2052
#define VEKPS_VisionAddressTable_WRITER VEKPS_WRITER_CONTROLLER

/* VisionAddressCount: word; written by the system controller (GetVisionAddressResult) */
#define VEKPS_VisionAddressCount_WORD 2052
#define VEKPS_VisionAddressCount_WORDS 1
#define VEKPS_VisionAddressCount_WRITER VEKPS_WRITER_CONTROLLER

/* Reserved2053: word; reserved: nobody reads or writes it */
#define VEKPS_Reserved2053_WORD 2053
#define VEKPS_Reserved2053_WORDS 1
#define VEKPS_Reserved2053_WRITER VEKPS_WRITER_RESERVED

/* NextDie: record of 4; written by the path server (SetNextDie) */
#define VEKPS_NextDie_WORD 2054
#define VEKPS_NextDie_WORDS 4
#define VEKPS_NextDie_WRITER VEKPS_WRITER_PATH_SERVER

/* NextDieReady: word; written by the path server (SetNextDie) */
#define VEKPS_NextDieReady_WORD 2058
#define VEKPS_NextDieReady_WORDS 1
#define VEKPS_NextDieReady_WRITER VEKPS_WRITER_PATH_SERVER

/* NextDieParam: record of 8; written by the path server (SetNextDie) */
#define VEKPS_NextDieParam_WORD 2059
#define VEKPS_NextDieParam_WORDS 8
#define VEKPS_NextDieParam_WRITER VEKPS_WRITER_PATH_SERVER

/* CurrentBinFull: word; written by the path server (SetCurrentBinFull) */
#define VEKPS_CurrentBinFull_WORD 2067
#define VEKPS_CurrentBinFull_WORDS 1
#define VEKPS_CurrentBinFull_WRITER VEKPS_WRITER_PATH_SERVER

/* NextDie2: record of 4; written by the path server (SetNextDie2) */
#define VEKPS_NextDie2_WORD 2068
#define VEKPS_NextDie2_WORDS 4
#define VEKPS_NextDie2_WRITER VEKPS_WRITER_PATH_SERVER

/* NextDieTableA: table of 4 x 512, count NextDieTableACount; written by the path server
 * (SetNextDie) */
#define VEKPS_NextDieTableA_WORD 2072
#define VEKPS_NextDieTableA_WORDS 2048
#define VEKPS_NextDieTableA_COLUMNS 4
#define VEKPS_NextDieTableA_COUNT_WORD 4120
#define VEKPS_NextDieTableA_WRITER VEKPS_WRITER_PATH_SERVER

/* NextDieTableACount: word; written by the path server (SetNextDie) */
#define VEKPS_NextDieTableACount_WORD 4120
#define VEKPS_NextDieTableACount_WORDS 1
#define VEKPS_NextDieTableACount_WRITER VEKPS_WRITER_PATH_SERVER

/* Reserved4121: word; reserved: nobody reads or writes it */
#define VEKPS_Reserved4121_WORD 4121
#define VEKPS_Reserved4121_WORDS 1
#define VEKPS_Reserved4121_WRITER VEKPS_WRITER_RESERVED

/* NextDieTableB: table of 4 x 512, count NextDieTableBCount; written by the path server
 * (SetNextDie) */
#define VEKPS_NextDieTableB_WORD 4122
#define VEKPS_NextDieTableB_WORDS 2048
#define VEKPS_NextDieTableB_COLUMNS 4
#define VEKPS_NextDieTableB_COUNT_WORD 6170
#define VEKPS_NextDieTableB_WRITER VEKPS_WRITER_PATH_SERVER

/* NextDieTableBCount: word; written by the path server (SetNextDie) */
#define VEKPS_NextDieTableBCount_WORD 6170
#define VEKPS_NextDieTableBCount_WORDS 1
#define VEKPS_NextDieTableBCount_WRITER VEKPS_WRITER_PATH_SERVER

/* Reserved6171: word; reserved: nobody reads or writes it */
#define VEKPS_Reserved6171_WORD 6171
#define VEKPS_Reserved6171_WORDS 1
#define VEKPS_Reserved6171_WRITER VEKPS_WRITER_RESERVED

/* NextBin: record of 8; written by the path server (SetNextBin) */
#define VEKPS_NextBin_WORD 6172
#define VEKPS_NextBin_WORDS 8
#define VEKPS_NextBin_WRITER VEKPS_WRITER_PATH_SERVER

/* NextBinReady: word; written by the path server (SetNextBin) */
#define VEKPS_NextBinReady_WORD 6180
#define VEKPS_NextBinReady_WORDS 1
#define VEKPS_NextBinReady_WRITER VEKPS_WRITER_PATH_SERVER

/* Reserved6181: word; reserved: nobody reads or writes it */
#define VEKPS_Reserved6181_WORD 6181
#define VEKPS_Reserved6181_WORDS 1
#define VEKPS_Reserved6181_WRITER VEKPS_WRITER_RESERVED

/* SortStatus: record of 14; written by the system controller (GetSortStatus) */
#define VEKPS_SortStatus_WORD 6182
#define VEKPS_SortStatus_WORDS 14
#define VEKPS_SortStatus_WRITER VEKPS_WRITER_CONTROLLER

/* AbortBinID: word; written by the system controller (GetAbortBinID) */
#define VEKPS_AbortBinID_WORD 6196
#define VEKPS_AbortBinID_WORDS 1
#define VEKPS_AbortBinID_WRITER VEKPS_WRITER_CONTROLLER

/* NextIndexDieLoc: record of 2; written by the path server (SetNextIndexDieLoc) */
#define VEKPS_NextIndexDieLoc_WORD 6197
#define VEKPS_NextIndexDieLoc_WORDS 2
#define VEKPS_NextIndexDieLoc_WRITER VEKPS_WRITER_PATH_SERVER

/* NextIndexDieResult: word; written by the system controller (GetNextIndexDieResule) */
#define VEKPS_NextIndexDieResult_WORD 6199
#define VEKPS_NextIndexDieResult_WORDS 1
#define VEKPS_NextIndexDieResult_WRITER VEKPS_WRITER_CONTROLLER

/* BTRefPosCount: word; written by the path server (SetBTVisionAlignRefPos) */
#define VEKPS_BTRefPosCount_WORD 6200
#define VEKPS_BTRefPosCount_WORDS 1
#define VEKPS_BTRefPosCount_WRITER VEKPS_WRITER_PATH_SERVER

/* BTAlignResultCount: word; written by the system controller (GetBTVisionAlignResult) */
#define VEKPS_BTAlignResultCount_WORD 6201
#define VEKPS_BTAlignResultCount_WORDS 1
#define VEKPS_BTAlignResultCount_WRITER VEKPS_WRITER_CONTROLLER

/* BTAlignCalParameters: word; written by both sides (SetBTAlignCalParameters,
 * GetBTAlignCalParameters) */
#define VEKPS_BTAlignCalParameters_WORD 6202
#define VEKPS_BTAlignCalParameters_WORDS 1
#define VEKPS_BTAlignCalParameters_WRITER VEKPS_WRITER_BOTH

/* BTAlignParameters: word; written by both sides (SetBTAlignParameters, GetBTAlignParameters) */
#define VEKPS_BTAlignParameters_WORD 6203
#define VEKPS_BTAlignParameters_WORDS 1
#define VEKPS_BTAlignParameters_WRITER VEKPS_WRITER_BOTH

/* BTRefPosTable: table of 3 x 512, count BTRefPosCount; written by the path server
 * (SetBTVisionAlignRefPos) */
#define VEKPS_BTRefPosTable_WORD 6204
#define VEKPS_BTRefPosTable_WORDS 1536
#define VEKPS_BTRefPosTable_COLUMNS 3
#define VEKPS_BTRefPosTable_COUNT_WORD 6200
#define VEKPS_BTRefPosTable_WRITER VEKPS_WRITER_PATH_SERVER

/* BTAlignResultTable: table of 3 x 512, count BTAlignResultCount; written by the system
 * controller (GetBTVisionAlignResult) */
#define VEKPS_BTAlignResultTable_WORD 7740
#define VEKPS_BTAlignResultTable_WORDS 1536
#define VEKPS_BTAlignResultTable_COLUMNS 3
#define VEKPS_BTAlignResultTable_COUNT_WORD 6201
#define VEKPS_BTAlignResultTable_WRITER VEKPS_WRITER_CONTROLLER

/* ChangeBinData: record of 4; written by both sides (SetChangeBinData, GetChangeBinData) */
#define VEKPS_ChangeBinData_WORD 9276
#define VEKPS_ChangeBinData_WORDS 4
#define VEKPS_ChangeBinData_WRITER VEKPS_WRITER_BOTH

/* CurrentPreloadBinData: record of 2; written by both sides (SetCurrentPreloadBinData,
 * GetCurrentPreloadBinData) */
#define VEKPS_CurrentPreloadBinData_WORD 9280
#define VEKPS_CurrentPreloadBinData_WORDS 2
#define VEKPS_CurrentPreloadBinData_WRITER VEKPS_WRITER_BOTH

/* NextPreloadBinData: record of 2; written by both sides (SetNextPreloadBinData,
 * GetNextPreloadBinData) */
#define VEKPS_NextPreloadBinData_WORD 9282
#define VEKPS_NextPreloadBinData_WORDS 2
#define VEKPS_NextPreloadBinData_WRITER VEKPS_WRITER_BOTH

/* TargetBinData: record of 2; written by the system controller (GetTargetBinData) */
#define VEKPS_TargetBinData_WORD 9284
#define VEKPS_TargetBinData_WORDS 2
#define VEKPS_TargetBinData_WRITER VEKPS_WRITER_CONTROLLER

/* TargetBinFrameTable: table of 2 x 512, count TargetBinFrameCount; written by the path server
 * (SetTargetBinFrameList) */
#define VEKPS_TargetBinFrameTable_WORD 9286
#define VEKPS_TargetBinFrameTable_WORDS 1024
#define VEKPS_TargetBinFrameTable_COLUMNS 2
#define VEKPS_TargetBinFrameTable_COUNT_WORD 10310
#define VEKPS_TargetBinFrameTable_WRITER VEKPS_WRITER_PATH_SERVER

/* TargetBinFrameCount: word; written by the path server (SetTargetBinFrameList) */
#define VEKPS_TargetBinFrameCount_WORD 10310
#define VEKPS_TargetBinFrameCount_WORDS 1
#define VEKPS_TargetBinFrameCount_WRITER VEKPS_WRITER_PATH_SERVER

/* DiePitch: record of 2; written by both sides (SetDiePitch, GetDiePitch) */
#define VEKPS_DiePitch_WORD 10311
#define VEKPS_DiePitch_WORDS 2
#define VEKPS_DiePitch_WRITER VEKPS_WRITER_BOTH

/* ClearBinMiniDieCount: word; written by the system controller (GetClearBinMiniDieCount) */
#define VEKPS_ClearBinMiniDieCount_WORD 10313
#define VEKPS_ClearBinMiniDieCount_WORDS 1
#define VEKPS_ClearBinMiniDieCount_WRITER VEKPS_WRITER_CONTROLLER

/* DebugParameters: record of 6; written by both sides (SetDebugParameters, GetDebugParameters) */
#define VEKPS_DebugParameters_WORD 10314
#define VEKPS_DebugParameters_WORDS 6
#define VEKPS_DebugParameters_WRITER VEKPS_WRITER_BOTH

/* PrescanDatas: record of 3; written by both sides (SetPrescanDatas, GetPrescanDatas) */
#define VEKPS_PrescanDatas_WORD 10320
#define VEKPS_PrescanDatas_WORDS 3
#define VEKPS_PrescanDatas_WRITER VEKPS_WRITER_BOTH

/* Reserved10323: word; reserved: nobody reads or writes it */
#define VEKPS_Reserved10323_WORD 10323
#define VEKPS_Reserved10323_WORDS 1
#define VEKPS_Reserved10323_WRITER VEKPS_WRITER_RESERVED

#endif /* VEKPSLINK_LINK_LAYOUT_H */
