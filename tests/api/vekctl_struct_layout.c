/*
 * Prints what the C compiler makes of vekctl.h: the size of every structure, the offset, size,
 * type and count of every member, and the value of every constant that a binding restates, one
 * line each:
 *
 *   struct NAME SIZE
 *   member STRUCT NAME OFFSET SIZE TYPE COUNT     (COUNT: the elements of an array, else 1)
 *   constant NAME VALUE
 *
 * The Python package's test compares its ctypes structures and its constants with these lines,
 * so that the truth comes from the compiler that builds the library, not from a copy.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "vekctl.h"

/* The type of a member, or of an array member's elements, as a word that names it. */
#define TYPE_NAME(x)                        \
    _Generic((x), int32_t                   \
             : "int32", uint32_t            \
             : "uint32", int64_t            \
             : "int64", uint64_t            \
             : "uint64", double             \
             : "double", char               \
             : "char", vekctl_divergence    \
             : "vekctl_divergence", default \
             : "unknown")

/* The size counts any padding that the compiler adds at the end, so it can exceed the sum of the
   member sizes. The cast to unsigned long matches %lu, since size_t has another width on some
   platforms. */
#define STRUCT(s) printf("struct %s %lu\n", #s, (unsigned long)sizeof(s))

/* The null pointer is never followed: sizeof does not evaluate its operand, so no object of the
   structure is needed. #s and #m print the names just as the call spells them, so a member renamed
   in vekctl.h stops the build here until its line is renamed too. */
#define MEMBER_LINE(s, m, type, count)                                             \
    printf("member %s %s %lu %lu %s %lu\n", #s, #m, (unsigned long)offsetof(s, m), \
           (unsigned long)sizeof(((s*)0)->m), type, (unsigned long)(count))

/* A member that is one value, and one that is an array. */
#define MEMBER(s, m) MEMBER_LINE(s, m, TYPE_NAME(((s*)0)->m), 1)
/* The type is asked of element 0, because the array itself would turn into a pointer in _Generic
   and come out as "unknown". The count is a division of sizes: an int32_t[8] gives 32 / 4 = 8. The
   member must be a true array; a pointer would compile too, but give the pointer's size divided by
   the element's. */
#define ARRAY(s, m) \
    MEMBER_LINE(s, m, TYPE_NAME(((s*)0)->m[0]), sizeof(((s*)0)->m) / sizeof(((s*)0)->m[0]))

/* The value passes through long, which has 32 bits on Windows, so a constant listed below must lie
   within -2147483648 to 2147483647 to print alike everywhere. */
#define CONSTANT(c) printf("constant %s %ld\n", #c, (long)(c))

/* As in the functions below, the members are listed by hand. One added to vekctl.h but not here
   gets no line of its own; at most it shows in the structure's size or in the offsets of the
   members after it. */
static void Place(void) {
    STRUCT(vekctl_place);
    MEMBER(vekctl_place, kind);
    MEMBER(vekctl_place, word);
    MEMBER(vekctl_place, words);
    MEMBER(vekctl_place, columns);
    MEMBER(vekctl_place, entries);
    MEMBER(vekctl_place, writable);
}

static void Recording(void) {
    STRUCT(vekctl_record_options);
    MEMBER(vekctl_record_options, cycles);
    MEMBER(vekctl_record_options, max_size_bytes);
    MEMBER(vekctl_record_options, max_total_bytes);
    MEMBER(vekctl_record_options, interval_us);
    MEMBER(vekctl_record_options, duration_ms);
    MEMBER(vekctl_record_options, max_duration_ms);
    MEMBER(vekctl_record_options, has_until_echo);
    MEMBER(vekctl_record_options, until_echo);
    MEMBER(vekctl_record_options, file_mode);

    STRUCT(vekctl_record_summary);
    MEMBER(vekctl_record_summary, cycles);
    MEMBER(vekctl_record_summary, answered);
    MEMBER(vekctl_record_summary, whole);
    MEMBER(vekctl_record_summary, not_whole);
    MEMBER(vekctl_record_summary, seconds);
    /* For a char array the count is its capacity in bytes, the terminating zero included, not the
       length of a text. */
    ARRAY(vekctl_record_summary, reason);
}

static void ReplayOptions(void) {
    STRUCT(vekctl_replay_options);
    MEMBER(vekctl_replay_options, from);
    MEMBER(vekctl_replay_options, to);
    MEMBER(vekctl_replay_options, timeout_ms);
    MEMBER(vekctl_replay_options, start_timeout_ms);
    MEMBER(vekctl_replay_options, across_gaps);
    MEMBER(vekctl_replay_options, from_start);

    /* This structure begins with its own size, so its members are measured afresh: offsets printed
       for vekctl_replay_options do not hold for members of the same name here. */
    STRUCT(vekctl_replay_options_ex);
    MEMBER(vekctl_replay_options_ex, size);
    /* Reserved members are printed like the others, because a binding has to declare them as well
       for the later offsets to agree. */
    MEMBER(vekctl_replay_options_ex, reserved);
    MEMBER(vekctl_replay_options_ex, from);
    MEMBER(vekctl_replay_options_ex, to);
    MEMBER(vekctl_replay_options_ex, timeout_ms);
    MEMBER(vekctl_replay_options_ex, start_timeout_ms);
    MEMBER(vekctl_replay_options_ex, across_gaps);
    MEMBER(vekctl_replay_options_ex, from_start);
    MEMBER(vekctl_replay_options_ex, min_judged_kind);
    MEMBER(vekctl_replay_options_ex, reserved2);
    MEMBER(vekctl_replay_options_ex, min_judged);
}

/* vekctl_divergence comes first because vekctl_replay_result holds one by value, so whoever reads
   the lines in order knows the inner structure before the member that uses it. */
static void ReplayResult(void) {
    STRUCT(vekctl_divergence);
    MEMBER(vekctl_divergence, cycle);
    MEMBER(vekctl_divergence, command);
    MEMBER(vekctl_divergence, has_entry);
    MEMBER(vekctl_divergence, entry);
    MEMBER(vekctl_divergence, other_items);
    MEMBER(vekctl_divergence, values);
    MEMBER(vekctl_divergence, values_total);
    ARRAY(vekctl_divergence, recorded);
    ARRAY(vekctl_divergence, actual);
    ARRAY(vekctl_divergence, where);
    ARRAY(vekctl_divergence, item);
    ARRAY(vekctl_divergence, field);
    ARRAY(vekctl_divergence, text);

    STRUCT(vekctl_replay_result);
    MEMBER(vekctl_replay_result, replayed);
    MEMBER(vekctl_replay_result, judged_words);
    MEMBER(vekctl_replay_result, judged_echo_only);
    MEMBER(vekctl_replay_result, not_judged);
    MEMBER(vekctl_replay_result, matched);
    MEMBER(vekctl_replay_result, diverged);
    /* A nested structure prints as one member with count 1. Its type word comes from the
       vekctl_divergence case of TYPE_NAME; another nested type would print "unknown" until it has
       a case there. */
    MEMBER(vekctl_replay_result, first);
}

static void ProgramEnd(void) {
    STRUCT(vekctl_program_end);
    MEMBER(vekctl_program_end, ended);
    MEMBER(vekctl_program_end, exited);
    MEMBER(vekctl_program_end, exit_status);
    MEMBER(vekctl_program_end, signal);
    ARRAY(vekctl_program_end, text);
}

static void Trace(void) {
    STRUCT(vekctl_trace_info);
    MEMBER(vekctl_trace_info, size);
    MEMBER(vekctl_trace_info, source);
    MEMBER(vekctl_trace_info, version);
    MEMBER(vekctl_trace_info, reserved);
    MEMBER(vekctl_trace_info, interval_us);
    MEMBER(vekctl_trace_info, dropped_cycles);

    STRUCT(vekctl_trace_cycle);
    MEMBER(vekctl_trace_cycle, size);
    MEMBER(vekctl_trace_cycle, reserved);
    MEMBER(vekctl_trace_cycle, cycle);
    MEMBER(vekctl_trace_cycle, command_us);
    MEMBER(vekctl_trace_cycle, echo_us);
    MEMBER(vekctl_trace_cycle, answer_us);
    MEMBER(vekctl_trace_cycle, command);
    MEMBER(vekctl_trace_cycle, echo);
    MEMBER(vekctl_trace_cycle, has_echo);
    MEMBER(vekctl_trace_cycle, whole);
    ARRAY(vekctl_trace_cycle, why);
    MEMBER(vekctl_trace_cycle, changed_fields);
    MEMBER(vekctl_trace_cycle, reserved2);
}

/* An enumerator or macro leaves nothing to enumerate at run time, so each constant to be compared
   needs its own line here. */
static void Constants(void) {
    CONSTANT(VEKCTL_OK);
    CONSTANT(VEKCTL_USAGE);
    CONSTANT(VEKCTL_FAILURE);
    CONSTANT(VEKCTL_TIMEOUT);
    CONSTANT(VEKCTL_UNSUPPORTED);
    CONSTANT(VEKCTL_INTERNAL);
    CONSTANT(VEKCTL_NOT_JUDGED);
    CONSTANT(VEKCTL_CONTROL);
    CONSTANT(VEKCTL_OBSERVE);
    CONSTANT(VEKCTL_PLACE_WORD);
    CONSTANT(VEKCTL_PLACE_RECORD);
    CONSTANT(VEKCTL_PLACE_ENTRY);
    CONSTANT(VEKCTL_PLACE_TABLE);
    CONSTANT(VEKCTL_DIVERGENCE_VALUES);
    CONSTANT(VEKCTL_JUDGE_ALL);
    CONSTANT(VEKCTL_JUDGE_CYCLES);
    CONSTANT(VEKCTL_JUDGE_PERCENT);
    /* The VEKCTL_LIMIT_ constants are the ids that vekctl_limit takes, not the bounds themselves:
       VEKCTL_LIMIT_PATH_SHOWN prints 10, while the bound that vekctl_limit tells for it is 255. */
    CONSTANT(VEKCTL_LIMIT_TIMEOUT_MS);
    CONSTANT(VEKCTL_LIMIT_DURATION_MS);
    CONSTANT(VEKCTL_LIMIT_CYCLE);
    CONSTANT(VEKCTL_LIMIT_MIN_INTERVAL_US);
    CONSTANT(VEKCTL_LIMIT_MAX_INTERVAL_US);
    CONSTANT(VEKCTL_LIMIT_MAX_SIZE_BYTES);
    CONSTANT(VEKCTL_LIMIT_MAX_TOTAL_BYTES);
    CONSTANT(VEKCTL_LIMIT_MIN_JUDGED_PERCENT);
    CONSTANT(VEKCTL_LIMIT_TABLE_ENTRIES);
    CONSTANT(VEKCTL_LIMIT_DATA_BLOCK_WORDS);
    CONSTANT(VEKCTL_LIMIT_PATH_SHOWN);
}

/* The calls share no state, so their order sets only the order of the lines. A new group of
   structures must be called here to be printed. */
int main(void) {
    Place();
    Recording();
    ReplayOptions();
    ReplayResult();
    ProgramEnd();
    Trace();
    Constants();
    return 0;
}
