/*
 * layout_header_fields.h: every field of both blocks by name, in block order, with who writes
 * it, as the agreed format gives them. Written out by hand, on purpose independent of the field
 * table: the tests of include/vekpslink/link_layout.h expand the header's macros by these names,
 * so that a field that the header leaves out does not compile, and compare what they give with
 * the words of block_words.h.
 *
 * Plain C, like the header it tests. FIELD(name, writer), writer one of PATH_SERVER,
 * CONTROLLER, BOTH, RESERVED; TABLE(name, columns, countField).
 */
#ifndef VEKPSLINK_TESTS_EXCHANGE_LAYOUT_HEADER_FIELDS_H
#define VEKPSLINK_TESTS_EXCHANGE_LAYOUT_HEADER_FIELDS_H

#define VEKPS_TEST_CONTROL_FIELDS(FIELD) \
    FIELD(ControllerWord0, CONTROLLER)   \
    FIELD(ControllerWord1, CONTROLLER)   \
    FIELD(CommandCode, CONTROLLER)       \
    FIELD(EchoCode, PATH_SERVER)

#define VEKPS_TEST_DATA_FIELDS(FIELD)           \
    FIELD(VisionAddressInfo, CONTROLLER)        \
    FIELD(VisionAddressTable, CONTROLLER)       \
    FIELD(VisionAddressCount, CONTROLLER)       \
    FIELD(Reserved2053, RESERVED)               \
    FIELD(NextDie, PATH_SERVER)                 \
    FIELD(NextDieReady, PATH_SERVER)            \
    FIELD(NextDieParam, PATH_SERVER)            \
    FIELD(CurrentBinFull, PATH_SERVER)          \
    FIELD(NextDie2, PATH_SERVER)                \
    FIELD(NextDieTableA, PATH_SERVER)           \
    FIELD(NextDieTableACount, PATH_SERVER)      \
    FIELD(Reserved4121, RESERVED)               \
    FIELD(NextDieTableB, PATH_SERVER)           \
    FIELD(NextDieTableBCount, PATH_SERVER)      \
    FIELD(Reserved6171, RESERVED)               \
    FIELD(NextBin, PATH_SERVER)                 \
    FIELD(NextBinReady, PATH_SERVER)            \
    FIELD(Reserved6181, RESERVED)               \
    FIELD(SortStatus, CONTROLLER)               \
    FIELD(AbortBinID, CONTROLLER)               \
    FIELD(NextIndexDieLoc, PATH_SERVER)         \
    FIELD(NextIndexDieResult, CONTROLLER)       \
    FIELD(BTRefPosCount, PATH_SERVER)           \
    FIELD(BTAlignResultCount, CONTROLLER)       \
    FIELD(BTAlignCalParameters, BOTH)           \
    FIELD(BTAlignParameters, BOTH)              \
    FIELD(BTRefPosTable, PATH_SERVER)           \
    FIELD(BTAlignResultTable, CONTROLLER)       \
    FIELD(ChangeBinData, BOTH)                  \
    FIELD(CurrentPreloadBinData, BOTH)          \
    FIELD(NextPreloadBinData, BOTH)             \
    FIELD(TargetBinData, CONTROLLER)            \
    FIELD(TargetBinFrameTable, PATH_SERVER)     \
    FIELD(TargetBinFrameCount, PATH_SERVER)     \
    FIELD(DiePitch, BOTH)                       \
    FIELD(ClearBinMiniDieCount, CONTROLLER)     \
    FIELD(DebugParameters, BOTH)                \
    FIELD(PrescanDatas, BOTH)                   \
    FIELD(Reserved10323, RESERVED)

#define VEKPS_TEST_TABLES(TABLE)                          \
    TABLE(VisionAddressTable, 4, VisionAddressCount)      \
    TABLE(NextDieTableA, 4, NextDieTableACount)           \
    TABLE(NextDieTableB, 4, NextDieTableBCount)           \
    TABLE(BTRefPosTable, 3, BTRefPosCount)                \
    TABLE(BTAlignResultTable, 3, BTAlignResultCount)      \
    TABLE(TargetBinFrameTable, 2, TargetBinFrameCount)

#endif /* VEKPSLINK_TESTS_EXCHANGE_LAYOUT_HEADER_FIELDS_H */
