# Checks that a shared library of the build exports exactly what it should and nothing else.
# Usage: cmake -DLIBRARY=<path> [-DCHECK=<vekpslink|rtapi>] -P check_linux_exports.cmake
#
#  vekpslink (the default): the product, libvekpslink.so: the 34 entry points.
#  rtapi:     the stand-in platform, librtapi.so: the nine operations and the stand-in's own
#             four functions (rtapi_standin.h), which rtapi.map lists.
#
# The expected names are written out here on their own, not taken from the build's export
# lists, so that a name dropped from or added to those lists shows up as a failure.
if(NOT DEFINED CHECK)
    set(CHECK vekpslink)
endif()
if(CHECK STREQUAL "vekpslink")
    set(expected
        Check_Command Close Echo_Command GetAbortBinID GetBTAlignCalParameters
        GetBTAlignParameters GetBTVisionAlignResult GetChangeBinData GetClearBinMiniDieCount
        GetCurrentPreloadBinData GetDebugParameters GetDiePitch GetNextIndexDieResule
        GetNextPreloadBinData GetPrescanDatas GetSortStatus GetTargetBinData
        GetVisionAddressResult Init SetBTAlignCalParameters SetBTAlignParameters
        SetBTVisionAlignRefPos SetChangeBinData SetCurrentBinFull SetCurrentPreloadBinData
        SetDebugParameters SetDiePitch SetNextBin SetNextDie SetNextDie2 SetNextIndexDieLoc
        SetNextPreloadBinData SetPrescanDatas SetTargetBinFrameList)
elseif(CHECK STREQUAL "rtapi")
    set(expected
        RtCloseHandle RtCreateEventA RtCreateSharedMemoryA RtOpenEventA RtOpenSharedMemoryA
        RtPrintf RtResetEvent RtSetEvent RtWaitForSingleObject
        RtStandInRemoveNamespace RtStandInObjectName RtStandInNamespaceName RtStandInNamespaceOf)
else()
    message(FATAL_ERROR "CHECK must be vekpslink or rtapi, not '${CHECK}'")
endif()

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
message(STATUS "${CHECK} exports: the ${n} expected names and nothing else")
