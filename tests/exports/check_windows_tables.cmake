# Checks the export and import tables of a Windows DLL of the build, as the cross objdump reads
# them from the file.
# Usage: cmake -DOBJDUMP=<objdump> -DLIBRARY=<dll> -DCHECK=<vekpslink|rtapi_w32|vekctl|tool>
#              -P check_windows_tables.cmake
#
#  vekpslink: exports exactly the 34 entry points under their plain names with their ordinals
#             and nothing else (no entry without a name either); imports from rtapi_w32.dll
#             exactly the nine operations under their plain names (no "@<bytes>" of __stdcall),
#             since Wine and Windows would only fail at the first call of a name that the
#             platform DLL does not have; imports anything else only from system DLLs.
#  rtapi_w32: exports exactly the nine operations and the stand-in's own four functions
#             (rtapi_standin.h), plain names.
#  vekctl:    the controller API's DLL: exports exactly its entry points under their plain
#             names, and imports like a tool.
#  tool:      a program that must run against the real platform (vek-controller,
#             rtapi_clean), which finds the stand-in's own functions at run time: imports
#             from rtapi_w32.dll only some of the nine operations under their plain names,
#             and anything else only from system DLLs.
#
# The expected tables are written out here on their own, not taken from the .def files of the
# build, so that a name or ordinal changed there shows up as a failure.
cmake_minimum_required(VERSION 3.25)

set(vekpslink_exports
    GetAbortBinID=1 GetBTAlignCalParameters=2 GetBTAlignParameters=3 GetBTVisionAlignResult=4
    GetChangeBinData=5 GetClearBinMiniDieCount=6 GetCurrentPreloadBinData=7
    GetDebugParameters=8 GetDiePitch=9 GetNextIndexDieResule=10 GetNextPreloadBinData=11
    GetPrescanDatas=12 GetSortStatus=13 GetTargetBinData=14 GetVisionAddressResult=15
    SetBTAlignCalParameters=16 SetBTAlignParameters=17 SetBTVisionAlignRefPos=18
    SetChangeBinData=19 SetCurrentBinFull=20 SetCurrentPreloadBinData=21 SetDebugParameters=22
    SetDiePitch=23 SetNextBin=24 SetNextDie2=25 SetNextDie=26 SetNextIndexDieLoc=27
    SetNextPreloadBinData=28 SetPrescanDatas=29 SetTargetBinFrameList=30 Check_Command=31
    Close=32 Echo_Command=33 Init=34)
set(vekctl_exports
    vekctl_last_error=1 vekctl_status_name=2 vekctl_open=3 vekctl_close=4
    vekctl_remove_namespace=5 vekctl_describe=6 vekctl_read=7 vekctl_write=8
    vekctl_write_table=9 vekctl_read_word=10 vekctl_write_word=11 vekctl_post=12
    vekctl_wait_echo=13 vekctl_post_until_answered=14 vekctl_wait_ready=15
    vekctl_parse_word=16 vekctl_record_start=17 vekctl_record_stop=18 vekctl_replay=19
    vekctl_program_start=20 vekctl_program_ended=21 vekctl_program_stop=22
    vekctl_program_free=23 vekctl_replay_ex=24 vekctl_limit=25
    vekctl_last_error_marked=26 vekctl_namespace_fresh=27 vekctl_program_start_until_init=28
    vekctl_program_replay=29 vekctl_trace_open=30
    vekctl_trace_next=31 vekctl_trace_close=32 vekctl_trace_note=33)
set(platform_operations
    RtCloseHandle RtCreateEventA RtCreateSharedMemoryA RtOpenEventA RtOpenSharedMemoryA
    RtPrintf RtResetEvent RtSetEvent RtWaitForSingleObject)
# What vekpslink.dll may import from kernel32.dll: the C runtime's start-up and static parts
# (critical sections, thread-local storage of its own, its handlers of pseudo-relocations and
# character sets; in 32 bits also the lookup of the unwinder's frame registration), and
# QueryPerformance* for the journal's monotonic clock.
set(vekpslink_kernel32
    DeleteCriticalSection EnterCriticalSection GetLastError InitializeCriticalSection
    IsDBCSLeadByteEx LeaveCriticalSection MultiByteToWideChar Sleep TlsGetValue VirtualProtect
    VirtualQuery WideCharToMultiByte
    FreeLibrary GetModuleHandleA GetModuleHandleW GetProcAddress LoadLibraryA
    QueryPerformanceCounter QueryPerformanceFrequency)
# The DLLs that a MinGW build may import besides the platform: Win32 and the C runtime.
set(system_dll_pattern "^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")

execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
endif()

# One list element per line. Square brackets would stop CMake from splitting the list there.
string(REPLACE "[" "<" listing "${listing}")
string(REPLACE "]" ">" listing "${listing}")
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(ordinal_base "")
set(address_entries 0)
set(exports "")           # name=ordinal
set(imports "")           # dll:name, the dll in lower case
set(import_dlls "")
set(section "")
foreach(line IN LISTS lines)
    if(line MATCHES "^Ordinal Base[ \t]+([0-9]+)")
        set(ordinal_base "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^Export Address Table -- ")
        set(section addresses)
    elseif(line MATCHES "^<Ordinal/Name Pointer> Table")
        set(section names)
    elseif(line MATCHES "^\tDLL Name: (.+)$")
        string(TOLOWER "${CMAKE_MATCH_1}" dll)
        list(APPEND import_dlls "${dll}")
        set(section imports)
    elseif(line STREQUAL "" OR line MATCHES "^[^\t ]")
        set(section "")
    elseif(section STREQUAL "addresses" AND line MATCHES "^\t<")
        math(EXPR address_entries "${address_entries} + 1")
    elseif(section STREQUAL "names" AND line MATCHES "^\t< *([0-9]+)> (.+)$")
        # objdump gives the index into the export address table; the ordinal adds the base.
        math(EXPR ordinal "${CMAKE_MATCH_1} + ${ordinal_base}")
        list(APPEND exports "${CMAKE_MATCH_2}=${ordinal}")
    elseif(section STREQUAL "imports" AND NOT line MATCHES "^\tvma:")
        if(line MATCHES "^\t[0-9a-f]+\t +[0-9]+  ([^ ]+)$")
            list(APPEND imports "${dll}:${CMAKE_MATCH_1}")
        else()
            # An import by ordinal, or a line that this script does not know: both are wrong.
            string(STRIP "${line}" stripped)
            list(APPEND imports "${dll}:?${stripped}")
        endif()
    endif()
endforeach()

set(failures "")
macro(compare what expected actual)
    set(want ${expected})
    set(have ${actual})
    list(SORT want)
    list(SORT have)
    if(NOT want STREQUAL have)
        set(missing ${want})
        set(extra ${have})
        if(have)
            list(REMOVE_ITEM missing ${have})
        endif()
        if(want)
            list(REMOVE_ITEM extra ${want})
        endif()
        string(APPEND failures "\n  ${what}:\n    missing: ${missing}\n    unexpected: ${extra}")
    endif()
endmacro()

# Besides rtapi_w32.dll, a program of ours imports from system DLLs only.
macro(only_platform_and_system_dlls)
    foreach(dll IN LISTS import_dlls)
        if(NOT dll STREQUAL "rtapi_w32.dll" AND NOT dll MATCHES "${system_dll_pattern}")
            string(APPEND failures "\n  imports from ${dll}, which is no system DLL")
        endif()
    endforeach()
endmacro()

if(CHECK STREQUAL "vekpslink")
    compare("exports (name=ordinal)" "${vekpslink_exports}" "${exports}")
    if(NOT address_entries EQUAL 34)
        string(APPEND failures
            "\n  export address table: ${address_entries} entries, expected 34 (one per name)")
    endif()

    set(expected_platform_imports "")
    foreach(name IN LISTS platform_operations)
        list(APPEND expected_platform_imports "rtapi_w32.dll:${name}")
    endforeach()
    set(platform_imports "")
    foreach(entry IN LISTS imports)
        if(entry MATCHES "^rtapi_w32\\.dll:")
            list(APPEND platform_imports "${entry}")
        endif()
    endforeach()
    compare("imports from rtapi_w32.dll" "${expected_platform_imports}" "${platform_imports}")

    list(FIND import_dlls "rtapi_w32.dll" platform_index)
    if(platform_index EQUAL -1)
        string(APPEND failures "\n  rtapi_w32.dll is not imported at all")
    endif()
    only_platform_and_system_dlls()

    # Of Win32 itself the DLL takes only what the C runtime's start-up and its static parts
    # need, and the monotonic clock of the journal's times: no threads, no synchronisation
    # objects, no thread contexts, which a runtime library linked in by accident would bring.
    foreach(entry IN LISTS imports)
        if(entry MATCHES "^kernel32\\.dll:(.+)$")
            list(FIND vekpslink_kernel32 "${CMAKE_MATCH_1}" known)
            if(known EQUAL -1)
                string(APPEND failures "\n  imports ${CMAKE_MATCH_1} from kernel32.dll")
            endif()
        endif()
    endforeach()
elseif(CHECK STREQUAL "tool" OR CHECK STREQUAL "vekctl")
    if(CHECK STREQUAL "vekctl")
        compare("exports (name=ordinal)" "${vekctl_exports}" "${exports}")
    endif()
    set(platform_import_count 0)
    foreach(entry IN LISTS imports)
        if(entry MATCHES "^rtapi_w32\\.dll:(.*)$")
            math(EXPR platform_import_count "${platform_import_count} + 1")
            list(FIND platform_operations "${CMAKE_MATCH_1}" known)
            if(known EQUAL -1)
                string(APPEND failures "\n  imports ${entry}, which is none of the nine operations")
            endif()
        endif()
    endforeach()
    if(platform_import_count EQUAL 0)
        string(APPEND failures "\n  imports nothing from rtapi_w32.dll")
    endif()
    only_platform_and_system_dlls()
elseif(CHECK STREQUAL "rtapi_w32")
    set(expected_names ${platform_operations} RtStandInRemoveNamespace RtStandInObjectName
        RtStandInNamespaceName RtStandInNamespaceOf)
    set(names "")
    foreach(entry IN LISTS exports)
        string(REGEX REPLACE "=[0-9]+$" "" name "${entry}")
        list(APPEND names "${name}")
    endforeach()
    compare("exports" "${expected_names}" "${names}")
    list(LENGTH expected_names expected_count)
    if(NOT address_entries EQUAL expected_count)
        string(APPEND failures "\n  export address table: ${address_entries} entries, "
            "expected ${expected_count}")
    endif()
else()
    message(FATAL_ERROR "CHECK must be vekpslink, rtapi_w32, vekctl or tool, not '${CHECK}'")
endif()

if(failures)
    message(FATAL_ERROR "${LIBRARY}:${failures}")
endif()
list(LENGTH exports export_count)
list(LENGTH imports import_count)
message(STATUS "${LIBRARY}: ${export_count} exports and ${import_count} imports as expected")
