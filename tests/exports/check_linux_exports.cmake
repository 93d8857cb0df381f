# Checks that the shared library exports the 34 entry points and nothing else.
# Usage: cmake -DLIBRARY=<path to libvekpslink.so> -P check_linux_exports.cmake
#
# The expected names are written out here on their own, not taken from the build's export
# list, so that a name dropped from or added to that list shows up as a failure.
set(expected
    Check_Command Close Echo_Command GetAbortBinID GetBTAlignCalParameters GetBTAlignParameters
    GetBTVisionAlignResult GetChangeBinData GetClearBinMiniDieCount GetCurrentPreloadBinData
    GetDebugParameters GetDiePitch GetNextIndexDieResule GetNextPreloadBinData GetPrescanDatas
    GetSortStatus GetTargetBinData GetVisionAddressResult Init SetBTAlignCalParameters
    SetBTAlignParameters SetBTVisionAlignRefPos SetChangeBinData SetCurrentBinFull
    SetCurrentPreloadBinData SetDebugParameters SetDiePitch SetNextBin SetNextDie SetNextDie2
    SetNextIndexDieLoc SetNextPreloadBinData SetPrescanDatas SetTargetBinFrameList)

execute_process(COMMAND nm -D --defined-only --format=posix "${LIBRARY}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(actual "")
foreach(line IN LISTS lines)
    # posix format: "<name> <type> <value> <size>"; the version node of the script is not a
    # function and is left out.
    if(line MATCHES "^([^ ]+) ([A-Za-z]) ")
        set(name "${CMAKE_MATCH_1}")
        if(NOT CMAKE_MATCH_2 STREQUAL "A")
            list(APPEND actual "${name}")
        endif()
    endif()
endforeach()

list(SORT expected)
list(SORT actual)
if(NOT actual STREQUAL expected)
    set(missing ${expected})
    list(REMOVE_ITEM missing ${actual})
    set(extra ${actual})
    list(REMOVE_ITEM extra ${expected})
    message(FATAL_ERROR "export table differs\n  missing: ${missing}\n  unexpected: ${extra}")
endif()
list(LENGTH actual n)
message(STATUS "exports: the ${n} entry points and nothing else")
