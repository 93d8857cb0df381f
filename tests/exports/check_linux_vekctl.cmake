# Checks that the controller API's shared library exports its entry points and nothing else,
# and takes from the platform library only the nine operations, as vek-controller does.
# Usage: cmake -DLIBRARY=<path to libvekctl.so> -P check_linux_vekctl.cmake
#
# The expected names are written out here on their own, not taken from the build's export
# list, so that a name dropped from or added to that list shows up as a failure.
set(expected
    vekctl_close vekctl_describe vekctl_last_error vekctl_last_error_marked vekctl_limit
    vekctl_namespace_fresh vekctl_open vekctl_parse_word vekctl_post vekctl_post_until_answered
    vekctl_program_ended vekctl_program_free vekctl_program_replay vekctl_program_start
    vekctl_program_start_until_init vekctl_program_stop vekctl_read vekctl_read_word
    vekctl_record_start vekctl_record_stop vekctl_remove_namespace vekctl_replay
    vekctl_replay_ex vekctl_status_name vekctl_trace_close vekctl_trace_next vekctl_trace_note
    vekctl_trace_open vekctl_wait_echo vekctl_wait_ready vekctl_write vekctl_write_table
    vekctl_write_word)
set(platform_operations
    RtCloseHandle RtCreateEventA RtCreateSharedMemoryA RtOpenEventA RtOpenSharedMemoryA
    RtPrintf RtResetEvent RtSetEvent RtWaitForSingleObject)

function(symbols kind out)
    execute_process(COMMAND nm -D ${kind} --format=posix "${LIBRARY}"
        OUTPUT_VARIABLE listing RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "nm failed on ${LIBRARY}")
    endif()
    string(REPLACE "\n" ";" lines "${listing}")
    set(names "")
    foreach(line IN LISTS lines)
        # posix format: "<name> <type> ..."; a version node (type A) is no function.
        if(line MATCHES "^([^ @]+)[^ ]* ([A-Za-z])" AND NOT CMAKE_MATCH_2 STREQUAL "A")
            list(APPEND names "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    set(${out} ${names} PARENT_SCOPE)
endfunction()

symbols(--defined-only exported)
list(SORT expected)
list(SORT exported)
if(NOT exported STREQUAL expected)
    set(missing ${expected})
    list(REMOVE_ITEM missing ${exported})
    set(extra ${exported})
    list(REMOVE_ITEM extra ${expected})
    message(FATAL_ERROR "export table differs\n  missing: ${missing}\n  unexpected: ${extra}")
endif()

# Everything the library takes from the platform: names of the Rt family.
symbols(--undefined-only imported)
set(platform_imports "")
foreach(name IN LISTS imported)
    if(name MATCHES "^Rt")
        list(FIND platform_operations "${name}" known)
        if(known EQUAL -1)
            message(FATAL_ERROR "imports ${name}, which is none of the nine operations")
        endif()
        list(APPEND platform_imports "${name}")
    endif()
endforeach()
if(NOT platform_imports)
    message(FATAL_ERROR "imports nothing from the platform")
endif()
list(LENGTH exported n)
list(LENGTH platform_imports m)
message(STATUS "vekctl: the ${n} entry points, and ${m} of the nine platform operations")
