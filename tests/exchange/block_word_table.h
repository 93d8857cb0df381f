/*
 * block_word_table.h: the tests' own table of both blocks, field by field in block order, with
 * each field's first word, its size, who writes it and, for a table, its columns and the field
 * that counts its entries.
 *
 * Written out by hand from the agreed format's word numbers, and on purpose independent of
 * link/data_block.h and of the field table derived from it: a test that took its words from
 * the structure it checks could never find that structure wrong. Nothing here may be computed
 * from the library's sources; a field moved there must fail the tests until it is moved here
 * too, by hand.
 *
 * One list serves every test that needs it: the raw word offsets and the field list of
 * block_words.h, the comparison of the field table in field_table_test.cpp, and the expansion
 * of the C layout header's macros by name in layout_header_test.cpp and layout_header_c89.c.
 * Plain C89, like the header those tests compile.
 *
 * VEKPS_TEST_DATA_FIELDS(FIELD, TABLE) gives, for each field of the data block:
 *   FIELD(name, firstWord, words, writer)                  a word (words 1) or a record
 *   TABLE(name, firstWord, columns, countField, writer)    columns of 512 entries each, column c
 *                                                          at firstWord + 512 * c
 * VEKPS_TEST_CONTROL_WORDS(WORD) gives WORD(name, word, writer) for each word of the control
 * block. A writer is one of PATH_SERVER, CONTROLLER, BOTH, RESERVED.
 */
#ifndef VEKPSLINK_TESTS_EXCHANGE_BLOCK_WORD_TABLE_H
#define VEKPSLINK_TESTS_EXCHANGE_BLOCK_WORD_TABLE_H

#define VEKPS_TEST_DATA_BLOCK_WORDS 10324 /* 41,296 bytes */
#define VEKPS_TEST_TABLE_CAPACITY 512     /* entries of every table */

#define VEKPS_TEST_DATA_FIELDS(FIELD, TABLE)                              \
    FIELD(VisionAddressInfo, 0, 4, CONTROLLER)                            \
    TABLE(VisionAddressTable, 4, 4, VisionAddressCount, CONTROLLER)       \
    FIELD(VisionAddressCount, 2052, 1, CONTROLLER)                        \
    FIELD(Reserved2053, 2053, 1, RESERVED)                                \
    FIELD(NextDie, 2054, 4, PATH_SERVER)                                  \
    FIELD(NextDieReady, 2058, 1, PATH_SERVER)                             \
    FIELD(NextDieParam, 2059, 8, PATH_SERVER)                             \
    FIELD(CurrentBinFull, 2067, 1, PATH_SERVER)                           \
    FIELD(NextDie2, 2068, 4, PATH_SERVER)                                 \
    TABLE(NextDieTableA, 2072, 4, NextDieTableACount, PATH_SERVER)        \
    FIELD(NextDieTableACount, 4120, 1, PATH_SERVER)                       \
    FIELD(Reserved4121, 4121, 1, RESERVED)                                \
    TABLE(NextDieTableB, 4122, 4, NextDieTableBCount, PATH_SERVER)        \
    FIELD(NextDieTableBCount, 6170, 1, PATH_SERVER)                       \
    FIELD(Reserved6171, 6171, 1, RESERVED)                                \
    FIELD(NextBin, 6172, 8, PATH_SERVER)                                  \
    FIELD(NextBinReady, 6180, 1, PATH_SERVER)                             \
    FIELD(Reserved6181, 6181, 1, RESERVED)                                \
    FIELD(SortStatus, 6182, 14, CONTROLLER)                               \
    FIELD(AbortBinID, 6196, 1, CONTROLLER)                                \
    FIELD(NextIndexDieLoc, 6197, 2, PATH_SERVER)                          \
    FIELD(NextIndexDieResult, 6199, 1, CONTROLLER)                        \
    FIELD(BTRefPosCount, 6200, 1, PATH_SERVER)                            \
    FIELD(BTAlignResultCount, 6201, 1, CONTROLLER)                        \
    FIELD(BTAlignCalParameters, 6202, 1, BOTH)                            \
    FIELD(BTAlignParameters, 6203, 1, BOTH)                               \
    TABLE(BTRefPosTable, 6204, 3, BTRefPosCount, PATH_SERVER)             \
    TABLE(BTAlignResultTable, 7740, 3, BTAlignResultCount, CONTROLLER)    \
    FIELD(ChangeBinData, 9276, 4, BOTH)                                   \
    FIELD(CurrentPreloadBinData, 9280, 2, BOTH)                           \
    FIELD(NextPreloadBinData, 9282, 2, BOTH)                              \
    FIELD(TargetBinData, 9284, 2, CONTROLLER)                             \
    TABLE(TargetBinFrameTable, 9286, 2, TargetBinFrameCount, PATH_SERVER) \
    FIELD(TargetBinFrameCount, 10310, 1, PATH_SERVER)                     \
    FIELD(DiePitch, 10311, 2, BOTH)                                       \
    FIELD(ClearBinMiniDieCount, 10313, 1, CONTROLLER)                     \
    FIELD(DebugParameters, 10314, 6, BOTH)                                \
    FIELD(PrescanDatas, 10320, 3, BOTH)                                   \
    FIELD(Reserved10323, 10323, 1, RESERVED)

#define VEKPS_TEST_CONTROL_WORDS(WORD)   \
    WORD(ControllerWord0, 0, CONTROLLER) \
    WORD(ControllerWord1, 1, CONTROLLER) \
    WORD(CommandCode, 2, CONTROLLER)     \
    WORD(EchoCode, 3, PATH_SERVER)

#endif /* VEKPSLINK_TESTS_EXCHANGE_BLOCK_WORD_TABLE_H */
