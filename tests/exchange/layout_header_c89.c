/*
 * Every macro of include/vekpslink/link_layout.h expanded once, so that a compiler in a strict
 * mode (C89, C++98, clang-cl) sees every value the header gives and not only its #defines:
 * a value that such a compiler refuses (a 64-bit constant, a // comment) only shows where it is
 * used. Compiled only, never run; the values are checked by layout_header_test.cpp.
 */
#include <vekpslink/link_layout.h>

#include "block_word_table.h"

/* Defined, not only declared, with external linkage in either language, so that no compiler
 * calls them unused. */
#ifdef __cplusplus
#define VISIBLE extern
#else
#define VISIBLE
#endif

#define FIELD(name, first, words, writer) \
    {VEKPS_##name##_WORD, VEKPS_##name##_WORDS, VEKPS_##name##_WRITER, VEKPS_WRITER_##writer},
#define TABLE_FIELD(name, first, columns, countField, writer) FIELD(name, first, 0, writer)
#define CONTROL_FIELD(name, word, writer) FIELD(name, word, 1, writer)
#define NOT_A_TABLE(name, first, words, writer)
#define TABLE(name, first, columns, countField, writer) \
    {VEKPS_##name##_COLUMNS, VEKPS_##name##_COUNT_WORD},

VISIBLE const long vekpsControlFields[][4] = {VEKPS_TEST_CONTROL_WORDS(CONTROL_FIELD)};
VISIBLE const long vekpsDataFields[][4] = {VEKPS_TEST_DATA_FIELDS(FIELD, TABLE_FIELD)};
VISIBLE const long vekpsTables[][2] = {VEKPS_TEST_DATA_FIELDS(NOT_A_TABLE, TABLE)};

VISIBLE const char* const vekpsObjectNames[] = {VEKPS_ControlMemory_NAME, VEKPS_DataMemory_NAME,
                                                VEKPS_PsToSysEvent_NAME, VEKPS_SysToPsEvent_NAME};
VISIBLE const long vekpsBlockSizes[] = {VEKPS_ControlMemory_BYTES, VEKPS_ControlMemory_WORDS,
                                        VEKPS_DataMemory_BYTES, VEKPS_DataMemory_WORDS,
                                        VEKPS_TABLE_CAPACITY};
VISIBLE const char vekpsDigest[] = VEKPS_LAYOUT_DIGEST;
VISIBLE const unsigned long vekpsDigestHalves[] = {VEKPS_LAYOUT_DIGEST_HIGH,
                                                   VEKPS_LAYOUT_DIGEST_LOW};

/* Sized by the header's values, which are integer constant expressions: the last entry of a
 * table's last column lies right before the table's count word. */
VISIBLE const int vekpsLastEntry[VEKPS_TABLE_ENTRY_WORD(VEKPS_TargetBinFrameTable_WORD, 1, 511) -
                                 VEKPS_TargetBinFrameCount_WORD + 2] = {0};
