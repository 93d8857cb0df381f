# tools/check_function_size.sh over the fixtures of function_size/: it fails on a function one
# line over 80 and on each suppression comment that carries no reason, passes a function at 80
# lines and one excused with a reason, and fails on a file that clang-tidy cannot read rather
# than pass it unread.
#
# Usage: cmake -DSCRIPT=<check_function_size.sh> -DBUILD=<build folder>
#            -P check_function_size_test.cmake
cmake_minimum_required(VERSION 3.25)
set(fixtures "${CMAKE_CURRENT_LIST_DIR}/function_size")

# Each fixture and the exit status that the check must end with.
set(statuses too_long.cpp=1 excused.cpp=0 refused_nolint.cpp=1 unreadable.cpp=1)

# What the output must say about a fixture: "<fixture>|want|<marker>|<text>", a line of the
# output that names the fixture's line holding the marker (the fixture alone for an empty
# marker) says the text; "<fixture>|shun|<marker>", no line of the output names that line.
set(expectations
    "too_long.cpp|want|int TooLong()|TooLong: 81 lines (threshold 80)"
    "too_long.cpp|shun|int AtTheLimit()"
    "excused.cpp|shun|int ExcusedOnItsLine()"
    "excused.cpp|shun|int ExcusedFromTheLineAbove()"
    "refused_nolint.cpp|want|int NoReason()|without a reason"
    "refused_nolint.cpp|want|int TooShortAReason()|without a reason"
    "refused_nolint.cpp|want|int NoCheckList()|without a check list"
    "refused_nolint.cpp|want|int ByGlob()|without a reason"
    "refused_nolint.cpp|want|NOLINTBEGIN|hides every function"
    "refused_nolint.cpp|shun|int OtherCheck()"
    "unreadable.cpp|want||clang-tidy could not read it"
)

# The number of the first line of `file` that holds `marker`.
function(line_of file marker result)
    file(STRINGS "${fixtures}/${file}" lines)
    set(number 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        string(FIND "${line}" "${marker}" at)
        if(at GREATER_EQUAL 0)
            set(${result} ${number} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "${file}: no line holds '${marker}'")
endfunction()

set(failures "")
foreach(entry IN LISTS statuses)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 file)
    list(GET entry 1 status)
    execute_process(COMMAND bash "${SCRIPT}" -p "${BUILD}" -j 1 "${fixtures}/${file}"
        OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
    message(STATUS "${file}: exit ${result}\n${output}${errors}")
    if(NOT result STREQUAL status)
        list(APPEND failures "${file}: exit status ${result}, not ${status}")
    endif()
    string(REPLACE ";" "," output "${output}${errors}")
    string(REPLACE "\n" ";" output_lines "${output}")

    foreach(expectation IN LISTS expectations)
        string(REPLACE "|" ";" expectation "${expectation}")
        list(POP_FRONT expectation fixture kind marker text)
        if(NOT fixture STREQUAL file)
            continue()
        endif()
        if(marker STREQUAL "")
            set(place "${file}: ")
        else()
            line_of(${file} "${marker}" line)
            set(place "${file}:${line}: ")
        endif()
        set(found FALSE)
        foreach(output_line IN LISTS output_lines)
            string(FIND "${output_line}" "${place}" at)
            string(FIND "${output_line}" "${text}" said)
            if(at GREATER_EQUAL 0 AND said GREATER_EQUAL 0)
                set(found TRUE)
            endif()
        endforeach()
        if(kind STREQUAL "want" AND NOT found)
            list(APPEND failures "${file}: no line names '${place}' and says '${text}'")
        elseif(kind STREQUAL "shun" AND found)
            list(APPEND failures "${file}: '${place}' (${marker}) is reported")
        endif()
    endforeach()
endforeach()

if(failures)
    list(JOIN failures "\n  " failures)
    message(FATAL_ERROR "check_function_size.sh misjudged its fixtures:\n  ${failures}")
endif()
