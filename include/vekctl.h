/*
 * vekctl.h: the system controller's side of the link as a C library, for a path server's own
 * test suite (GoogleTest, pytest through ctypes, a .NET harness through P/Invoke).
 *
 * It is the controller's core that vek-controller stands on, called instead of started: the
 * same link, opened as the controller opens it, and the same checks of names, indices and
 * values, with the same messages. A path server never links it: it has a CMake target
 * (vekpslink::vekctl) and a pkg-config file (vekctl.pc) of its own.
 *
 * Rules that hold for every function:
 *  - Every function returns a status, VEKCTL_OK or one of the others below. Outputs are
 *    written only when it returns VEKCTL_OK, unless the function says otherwise.
 *  - vekctl_last_error() gives the text of the calling thread's last call: one line, what
 *    vek-controller prints after its prefix ("vek-controller: ...: ") for the same mistake,
 *    or "" after a call that returned VEKCTL_OK. Where the text names an option, it names it
 *    as this header does, by its parameter or member ("force", "from_start"), where
 *    vek-controller names its own ("--force", "--from-start"); vekctl_last_error_marked()
 *    gives the same text with those names marked, for a binding that words them its own way.
 *  - No function aborts the process or lets an exception out; a fault inside the library is
 *    VEKCTL_INTERNAL.
 *  - No function prints, and none installs signal handlers: what a call has to say is its
 *    status, its outputs and its text. (A program that vekctl_program_start starts writes
 *    where that function says.)
 *  - A place names a field, one word of a record or one entry of a table, as vek-controller
 *    writes it: "AbortBinID", "SortStatus", "SortStatus[4]", "NextDieTableA[3]". Names are the
 *    field names of `vek-controller layout`, exactly. Values are 32-bit signed words; a table
 *    entry has one word per column.
 *  - A link is used by one thread at a time; different links may be used by different
 *    threads at once.
 *
 * Namespaces. The stand-in platforms (the POSIX one, and the Win32 stand-in rtapi_w32.dll)
 * put every object name into the namespace that RTAPI_NAMESPACE names. vekctl_open in a named
 * namespace sets that variable for the time of its own open under a lock of the process, and
 * restores it; a thread of the caller that reads the environment meanwhile may see the
 * namespace. The real platform has no namespaces and no way to remove a named object: there
 * vekctl_open refuses a named namespace (VEKCTL_UNSUPPORTED), rather than open the machine's
 * live link, and vekctl_remove_namespace returns VEKCTL_UNSUPPORTED. Whether the platform is a
 * stand-in is told by its RtStandInRemoveNamespace, looked up at run time: the library imports
 * nothing from the platform but its nine operations.
 *
 * Not serialised against the path server: the other process may read or write the data block
 * at any moment. Each word is read or written with one aligned 32-bit access; groups of words
 * are not atomic.
 */
#ifndef VEKCTL_H
#define VEKCTL_H

#include <stdint.h>

#if defined(_WIN32)
/* The exports are listed in the library's module-definition file. */
#define VEKCTL_API
#define VEKCTL_CALL __cdecl
#elif defined(VEKCTL_BUILDING)
#define VEKCTL_API __attribute__((visibility("default")))
#define VEKCTL_CALL
#else
#define VEKCTL_API
#define VEKCTL_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status ------------------------------------------------------------------------- */

/* What a call returns. The values are fixed: bindings compare them as numbers. */
enum vekctl_status {
    VEKCTL_OK = 0,          /* done */
    VEKCTL_USAGE = 1,       /* refused before anything was touched: an unknown field, a bad
                               index, the wrong number of values, a field that only the path
                               server writes (without force), an argument out of range, a
                               NULL pointer; vek-controller's exit status 2 */
    VEKCTL_FAILURE = 2,     /* did not succeed: the link is missing, a block is too small, an
                               object cannot be created; vek-controller's exit status 1 */
    VEKCTL_TIMEOUT = 3,     /* the wait ended without what it waited for */
    VEKCTL_UNSUPPORTED = 4, /* the platform cannot do it: a namespace on the real platform */
    VEKCTL_INTERNAL = 5,    /* a fault inside the library (out of memory, a broken rule) */
    VEKCTL_NOT_JUDGED = 6   /* a replay judged fewer cycles of its selection than it must;
                               vek-controller's exit status 3 */
};

/* The calling thread's text of its last call: "" after VEKCTL_OK. The pointer stays valid
 * until the thread's next call of this library. Never NULL. */
VEKCTL_API const char* VEKCTL_CALL vekctl_last_error(void);

/* The text of vekctl_last_error() as the library's core gave it: each option that it names is
 * its name between two unit separators (0x1F), "\x1f" "force" "\x1f", and the rest is the same,
 * byte for byte. The name is the parameter or member of this header that the option is
 * ("force", "from", "from_start", "min_judged"), so that a binding can put its own word for it
 * in the mark's place (Python's vekpslink says "force=True"). No other byte 0x1F occurs: a
 * text that a message quotes (a file name, a value) shows a control character as \x1f. ""
 * after VEKCTL_OK. The pointer stays valid until the thread's next call of this library. Never
 * NULL. */
VEKCTL_API const char* VEKCTL_CALL vekctl_last_error_marked(void);

/* "ok", "usage", "failure", "timeout", "unsupported", "internal", "not-judged"; "unknown" for
 * any other value. */
VEKCTL_API const char* VEKCTL_CALL vekctl_status_name(int32_t status);

/* ---- The link ------------------------------------------------------------------------ */

typedef struct vekctl_link vekctl_link; /* the four objects, as the controller holds them */

/* How a link is opened. */
enum vekctl_mode {
    /* The controller: opens or creates the four objects as the system controller does and
     * never zero-fills them (the path server's Init does that); may write and post. */
    VEKCTL_CONTROL = 0,
    /* An observer: opens only objects that exist and never creates, writes or resets
     * anything, so it is safe beside a live machine. */
    VEKCTL_OBSERVE = 1
};

/* Opens the link in a namespace (NULL or "": the one RTAPI_NAMESPACE names, or the default
 * one) and stores it in *link. Each block that exists is judged by Init's size rule first,
 * and a block that Init would refuse is refused (VEKCTL_FAILURE) before anything is created.
 * An observer's open of a link that does not exist is VEKCTL_FAILURE, naming the missing
 * object. *link is NULL after any status but VEKCTL_OK. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_open(const char* namespaceName, int32_t mode,
                                           vekctl_link** link);

/* Releases the link's objects (NULL: nothing). The objects stay in the namespace on the POSIX
 * stand-in, and vanish with their last handle on Windows. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_close(vekctl_link* link);

/* Removes every named object of a namespace (NULL or "": the one RTAPI_NAMESPACE names, or
 * the default one) through the stand-in's RtStandInRemoveNamespace, including what a crashed
 * process left behind, and stores how many in *removed (may be NULL). Open handles keep
 * working. On Windows, where objects vanish with their last handle, it removes nothing.
 * VEKCTL_UNSUPPORTED on the real platform. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_remove_namespace(const char* namespaceName, int32_t* removed);

/* ---- Places in the data block --------------------------------------------------------- */

/* What a place addresses. */
enum vekctl_place_kind {
    VEKCTL_PLACE_WORD = 0,   /* one word: a one-word field, or one word of a record */
    VEKCTL_PLACE_RECORD = 1, /* a record, all its words */
    VEKCTL_PLACE_ENTRY = 2,  /* one entry of a table, a word per column */
    VEKCTL_PLACE_TABLE = 3   /* a whole table: its entries in use, as its count word says */
};

/* A place, as the field table answers it. */
typedef struct vekctl_place {
    int32_t kind;      /* a vekctl_place_kind */
    uint32_t word;     /* its first word in the data block */
    uint32_t words;    /* the words it addresses; a whole table: capacity times columns */
    uint32_t columns;  /* a table's columns, also for one entry; 0 otherwise */
    uint32_t entries;  /* a table's capacity (512), a record's words; 1 for one word */
    uint32_t writable; /* 1 when the controller writes it without force; 0 otherwise */
} vekctl_place;

/* Reads a value as vek-controller reads one: decimal from -2147483648 to 2147483647, or 0x hex
 * from 0x0 to 0xFFFFFFFF, taken as the bits of the word. For bindings whose numbers are wider
 * than a word, or that take values as text. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_parse_word(const char* text, int32_t* value);

/* Describes a place without a link. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_describe(const char* place, vekctl_place* info);

/* Reads the words of a place into values[0..capacity). *count receives the number of words:
 * a whole table gives its entries in use (its count word, at most 512), entry by entry, the
 * columns of each together. A capacity too small for them is VEKCTL_USAGE, with *count set to
 * the words needed (vekctl_describe's words always suffice). */
VEKCTL_API int32_t VEKCTL_CALL vekctl_read(vekctl_link* link, const char* place, int32_t* values,
                                           uint32_t capacity, uint32_t* count);

/* Writes count values into the words of a place: a one-word field or a record's word takes
 * one, a record all its words, a table entry one per column. A field that the path server
 * writes, or a reserved one, is refused unless force is non-zero. A whole table is written
 * with vekctl_write_table. Needs a link opened with VEKCTL_CONTROL. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_write(vekctl_link* link, const char* place,
                                            const int32_t* values, uint32_t count, int32_t force);

/* Writes entries 0 to entries - 1 of a table (values entry by entry, the columns of each
 * together: entries times columns words) and then stores entries into its count word. Entries
 * from 0 to 512. Refused like vekctl_write. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_write_table(vekctl_link* link, const char* table,
                                                  const int32_t* values, uint32_t entries,
                                                  int32_t force);

/* One word of the data block by its index (0 to 10323), as `vek-controller layout` lists
 * them. Writing refuses the path server's and reserved words unless force is non-zero. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_read_word(vekctl_link* link, uint32_t word, int32_t* value);
VEKCTL_API int32_t VEKCTL_CALL vekctl_write_word(vekctl_link* link, uint32_t word, int32_t value,
                                                 int32_t force);

/* ---- The handshake ------------------------------------------------------------------- */

/* The longest time-out that a wait takes, in milliseconds: a day. It bounds every wait of this
 * library and of vek-controller alike (vekctl_limit's VEKCTL_LIMIT_TIMEOUT_MS). */
#define VEKCTL_MAX_TIMEOUT_MS 86400000u

/* Posts a command code: resets the echo event (so that an old echo is not taken for the
 * answer), stores the code and signals the path server. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_post(vekctl_link* link, int32_t code);

/* Waits up to timeoutMs for the echo event, then stores the echo code in *echo and resets the
 * event; VEKCTL_TIMEOUT when none came. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_wait_echo(vekctl_link* link, uint32_t timeoutMs,
                                                int32_t* echo);

/* Posts a code and waits up to timeoutMs for its echo, posting it again after every repostMs
 * without an answer (0: posts once), since a code posted before the path server's Init is
 * wiped by its zero fill. With sameCode non-zero an echo of another code is passed over.
 * Stores the echo in *echo (may be NULL); VEKCTL_TIMEOUT when no answer came. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_post_until_answered(vekctl_link* link, int32_t code,
                                                          uint32_t timeoutMs, uint32_t repostMs,
                                                          int32_t sameCode, int32_t* echo);

/* Waits up to timeoutMs until a ready word ("NextDieReady" or "NextBinReady") is 1, then
 * clears it to 0, as the controller does once it has taken the record; VEKCTL_TIMEOUT when it
 * stayed otherwise. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_wait_ready(vekctl_link* link, const char* ready,
                                                 uint32_t timeoutMs);

/* ---- Recording ----------------------------------------------------------------------- */

/* A recording that runs on a thread of the library, as `vek-controller record` runs. */
typedef struct vekctl_recording vekctl_recording;

/* How a recording runs: vek-controller record's options. Zero leaves an option out (a zeroed
 * struct, or NULL, records with the defaults until vekctl_record_stop). Values are checked as
 * the tool checks them; one out of range is VEKCTL_USAGE. */
typedef struct vekctl_record_options {
    uint64_t cycles;          /* end after this many answered cycles (--cycles) */
    uint64_t max_size_bytes;  /* begin a new piece at this size (--max-size) */
    uint64_t max_total_bytes; /* keep the newest pieces within this size (--max-total) */
    uint32_t interval_us;     /* snapshots between handshakes, 50 to 1000000; 0: 1000 */
    uint32_t duration_ms;     /* end after this long (--duration) */
    uint32_t max_duration_ms; /* begin a new piece after this long (--max-duration) */
    int32_t has_until_echo;   /* 1: end after the echo of until_echo (--until-echo); 0: not */
    int32_t until_echo;
    uint32_t file_mode; /* of every file of the trace, at most 0777 (--file-mode); 0: 0600 */
} vekctl_record_options;

/* What a recording saw: the numbers of vek-controller record's summary line and warning. */
typedef struct vekctl_record_summary {
    uint64_t cycles;    /* cycles opened by a command */
    uint64_t answered;  /* of them, answered by an echo */
    uint64_t whole;     /* seen whole: replay can judge them word by word */
    uint64_t not_whole; /* marked in the trace with the reason */
    double seconds;     /* from the start to the end */
    char reason[16];    /* why it ended: "stopped", "duration", "cycles", "until-echo" */
} vekctl_record_summary;

/* Starts recording the link of a namespace (NULL or "": as vekctl_open) into path: a trace
 * file (FILE.zst or FILE.gz compressed), or with max_size_bytes or max_duration_ms a folder of
 * pieces. It makes the journal that the path server's own library writes (or takes over one
 * whose recorder is gone) and needs no link, so a recording begins before the path server:
 * the library attaches to the journal at the path server's Init only if the journal exists
 * then, and the trace has every cycle whole, whatever the speed, from that Init on. A path
 * server that runs already is joined at a later Check_Command, what it did before is unknown,
 * and a replay judges one that keeps state only from its next Init. Where handshakes go by and
 * no library attaches (a path server on another library), it observes the link instead, as
 * an observer that never writes to it; the link must exist then. It returns once the journal
 * is laid out: a path server started from then on journals from its Init. *recording is NULL
 * after any status but VEKCTL_OK; a recording is ended with vekctl_record_stop, also after it
 * ended by itself. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_record_start(const char* namespaceName, const char* path,
                                                   const vekctl_record_options* options,
                                                   vekctl_recording** recording);

/* Ends a recording and releases it whatever the status. A recording that still runs ends with
 * the end line "stopped" in its trace; one that an end condition (duration, cycles, until_echo)
 * ended keeps that reason. *summary (may be NULL) is written
 * when the recording went well. A recording that failed (its link removed, its disk full)
 * returns that failure's status and text here; its trace holds what was recorded until then. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_record_stop(vekctl_recording* recording,
                                                  vekctl_record_summary* summary);

/* ---- Replay -------------------------------------------------------------------------- */

/* How a trace is replayed: vek-controller replay's options, zero leaving one out. The replay
 * plays as fast as the path server answers. */
typedef struct vekctl_replay_options {
    uint64_t from;             /* first cycle to replay; 0: the first */
    uint64_t to;               /* last cycle to replay; 0: the last */
    uint32_t timeout_ms;       /* for each echo, 1 to VEKCTL_MAX_TIMEOUT_MS; 0: 5000 */
    uint32_t start_timeout_ms; /* for the first answer, 1 to VEKCTL_MAX_TIMEOUT_MS; 0: 20000 */
    int32_t across_gaps;       /* 1: judge past gaps (--across-gaps); 0: not */
    int32_t from_start;        /* 1: judge from the first cycle (--from-start); 0: not */
} vekctl_replay_options;

/* The values of an item that vekctl_divergence keeps; an item may have more (values_total). */
#define VEKCTL_DIVERGENCE_VALUES 32

/* One item that the path server left otherwise than the trace has it, or its echo code. */
typedef struct vekctl_divergence {
    uint64_t cycle;    /* the cycle's number in the trace */
    int32_t command;   /* its command code */
    int32_t has_entry; /* 1: entry names a record's word or a table's entry */
    uint32_t entry;
    uint32_t other_items;                       /* further items of the same cycle that differ */
    uint32_t values;                            /* the values kept in recorded and actual */
    uint32_t values_total;                      /* the item's words */
    int32_t recorded[VEKCTL_DIVERGENCE_VALUES]; /* what the trace has after the echo */
    int32_t actual[VEKCTL_DIVERGENCE_VALUES];   /* what the path server left */
    char where[256]; /* FILE:LINE of the cycle's command line in the trace */
    char item[64];   /* "NextBin[2]", or "echo code" */
    char field[64];  /* "NextBin"; "" for the echo code */
    char text[1024]; /* the line that vek-controller replay prints for it */
} vekctl_divergence;

/* What a replay came to: vek-controller replay's summary. */
typedef struct vekctl_replay_result {
    uint64_t replayed;         /* cycles posted */
    uint64_t judged_words;     /* cycles judged word by word */
    uint64_t judged_echo_only; /* cycles judged by their echo code alone */
    uint64_t not_judged;       /* cycles not judged (gaps, before a fresh link, ...) */
    uint64_t matched;          /* judged cycles whose every judged word and echo matched */
    uint64_t diverged;         /* judged cycles that diverged; first is the first of them */
    vekctl_divergence first;   /* valid when diverged is not 0 */
} vekctl_replay_result;

/* Replays a trace (a file, or a folder of pieces) over the link of a namespace as the
 * controller (NULL or "": as vekctl_open), against a path server that runs there, judging its
 * answers as vek-controller replay does. A path server that diverged is a result, not an error:
 * the call returns VEKCTL_OK with result->diverged set, and result->first names the first
 * divergence. Every cycle of the selection must be judged: a replay that judged fewer and saw
 * no divergence returns VEKCTL_NOT_JUDGED, with *result written and the text "judged N of M
 * cycles, fewer than the M required (the reasons)"; vekctl_replay_ex accepts fewer. (One that
 * diverged returns VEKCTL_OK with the divergence, however much it judged.) The call fails
 * before it opens the link when the path is not a trace (VEKCTL_FAILURE), when no cycle of the
 * selection can be judged (VEKCTL_NOT_JUDGED, *result not written), or when the options are out
 * of range (VEKCTL_USAGE). A judged cycle whose echo did not come is VEKCTL_TIMEOUT, with
 * *result written for the cycles until then. A journal's trace (what vekctl_record_start
 * records from a path server's Init) is judged against the journal of the path server under
 * test, which must Init while a journal exists in the namespace. On POSIX the journal that a
 * recording made stays there until the namespace is removed, so a path server started after the
 * recording and before this call journals into it, and the replay takes it over. On Windows a
 * named object vanishes with its last handle: start the path server once this call has begun
 * (from another thread), within start_timeout_ms, since the replay lays out a journal of its
 * own and waits for its Init. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_replay(const char* namespaceName, const char* tracePath,
                                             const vekctl_replay_options* options,
                                             vekctl_replay_result* result);

/* ---- The path server as a program --------------------------------------------------- */

/* A path-server program that the library started, with everything that it starts in turn. A
 * program is used by one thread at a time. */
typedef struct vekctl_program vekctl_program;

/* How long a stop gives the program's group to end after the request to end (SIGTERM) before
 * it kills the group, and again after the kill before it reports what is left, in
 * milliseconds. */
#define VEKCTL_PROGRAM_GRACE_MS 2000u

/* How the started process of a program ended. */
typedef struct vekctl_program_end {
    int32_t ended;       /* 1: it has ended; 0: it runs */
    int32_t exited;      /* 1: it exited, with exit_status; 0: a signal ended it, or it runs */
    int32_t exit_status; /* the status it exited with (on Windows its exit code); 0 otherwise */
    int32_t signal;      /* the signal that ended it (POSIX); 0 otherwise */
    char text[64];       /* "exited with status 1", "was killed by signal 15"; "" while it runs */
} vekctl_program_end;

/* Starts a path-server program and stores it in *program. arguments[0] is the program, looked
 * for as a shell looks for a command (on Windows as a command line's first word), the rest
 * are its arguments, and a NULL entry ends the list. The program gets the calling process's
 * environment, with RTAPI_NAMESPACE set to namespaceName unless that is NULL or "", and the
 * caller's standard error as its standard output too, so that it never mixes with what a
 * script reads. It runs in a group of its own, which whatever it starts joins: a process
 * group on POSIX, a job object on Windows that ends its members also when the caller ends
 * without a stop. An empty list is VEKCTL_USAGE, a program that cannot be started
 * VEKCTL_FAILURE, a named namespace on the real platform VEKCTL_UNSUPPORTED. *program is NULL
 * after any status but VEKCTL_OK. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_program_start(const char* const* arguments,
                                                    const char* namespaceName,
                                                    vekctl_program** program);

/* Whether the started process has ended, and how, into *end, without waiting. Its group may
 * still run when it has ended: a wrapper's program, or what it left behind. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_program_ended(vekctl_program* program,
                                                    vekctl_program_end* end);

/* Ends the program's whole group and waits for the started process: on POSIX SIGTERM to the
 * group, then SIGKILL to the group once VEKCTL_PROGRAM_GRACE_MS has passed with anything of
 * it left; on Windows TerminateJobObject. It does so also when the started process has ended
 * and others of its group remain. *end (may be NULL) receives how the started process ended,
 * whatever the status. VEKCTL_OK when nothing of the group is left; VEKCTL_FAILURE when
 * something of it outlived VEKCTL_PROGRAM_GRACE_MS after the kill, or could not be signalled,
 * with the processes' ids in the text. A stopped program stays stopped; stopping it again
 * does nothing, and vekctl_program_start starts a new one. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_program_stop(vekctl_program* program,
                                                   vekctl_program_end* end);

/* Stops the program as vekctl_program_stop does if it was not stopped, without reporting
 * what outlived it, and releases it (NULL: nothing). */
VEKCTL_API int32_t VEKCTL_CALL vekctl_program_free(vekctl_program* program);

/* How many cycles of the selection a replay must judge (vekctl_replay_options_ex::min_judged). */
enum vekctl_min_judged {
    VEKCTL_JUDGE_ALL = 0,    /* every cycle of the selection */
    VEKCTL_JUDGE_CYCLES = 1, /* at least min_judged cycles (all of a selection of fewer) */
    VEKCTL_JUDGE_PERCENT = 2 /* at least min_judged hundredths of a percent of the selection,
                                rounded up: 0 to 10000 (9950 is 99.5 %) */
};

/* vekctl_replay_options with a size, so that it can grow: a caller sets size to
 * sizeof(vekctl_replay_options_ex) as it was built, and the library takes every member that it
 * does not know of as zero. A larger size from a newer header is taken when every byte past
 * the members that this library knows is zero, so a member that a caller sets and the library
 * cannot honour is refused (VEKCTL_USAGE) rather than passed over; a size below this first
 * layout's (56 bytes), or above 4096, is refused too. Zero leaves an option out, as in
 * vekctl_replay_options. */
typedef struct vekctl_replay_options_ex {
    uint32_t size;             /* sizeof(vekctl_replay_options_ex) */
    uint32_t reserved;         /* 0 */
    uint64_t from;             /* first cycle to replay; 0: the first */
    uint64_t to;               /* last cycle to replay; 0: the last */
    uint32_t timeout_ms;       /* for each echo, 1 to VEKCTL_MAX_TIMEOUT_MS; 0: 5000 */
    uint32_t start_timeout_ms; /* for the first answer, 1 to VEKCTL_MAX_TIMEOUT_MS; 0: 20000 */
    int32_t across_gaps;       /* 1: judge past gaps (--across-gaps); 0: not */
    int32_t from_start;        /* 1: judge from the first cycle (--from-start); 0: not */
    int32_t min_judged_kind;   /* a vekctl_min_judged (--min-judged); 0: every cycle */
    uint32_t reserved2;        /* 0 */
    uint64_t min_judged;       /* cycles, or hundredths of a percent, as min_judged_kind says */
} vekctl_replay_options_ex;

/* vekctl_replay with the options of vekctl_replay_options_ex (NULL: the defaults, every cycle
 * judged). A replay that judged at least what min_judged requires returns VEKCTL_OK (with
 * result->diverged as the path server answered); one that judged fewer VEKCTL_NOT_JUDGED, as
 * vekctl_replay does. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_replay_ex(const char* namespaceName, const char* tracePath,
                                                const vekctl_replay_options_ex* options,
                                                vekctl_replay_result* result);

/* ---- Reading a trace ----------------------------------------------------------------- */

/* A trace opened for reading: a file (plain or compressed) or a folder of pieces, read one
 * cycle at a time by the same reader as vek-controller's, which holds only the cycle that it
 * gives. A trace is used by one thread at a time. */
typedef struct vekctl_trace vekctl_trace;

/* What a trace's header says. The caller sets size to sizeof(vekctl_trace_info); the library
 * refuses a size that is not the size of a layout it knows (VEKCTL_USAGE). */
typedef struct vekctl_trace_info {
    uint32_t size;           /* sizeof(vekctl_trace_info) */
    uint32_t source;         /* 0: an observer's trace, 1: a journal's */
    uint32_t version;        /* the file's format version, as its header says */
    uint32_t reserved;       /* 0 */
    int64_t interval_us;     /* how often the observer looked (0 in a journal's trace) */
    uint64_t dropped_cycles; /* the cycles of the oldest pieces that the recording dropped */
} vekctl_trace_info;

/* One cycle of a trace: a command and its echo. The caller sets size to
 * sizeof(vekctl_trace_cycle), as for vekctl_trace_info. */
typedef struct vekctl_trace_cycle {
    uint32_t size;           /* sizeof(vekctl_trace_cycle) */
    uint32_t reserved;       /* 0 */
    uint64_t cycle;          /* the cycle's number in the recording */
    int64_t command_us;      /* t_us of the command */
    int64_t echo_us;         /* t_us of the echo; -1 without an echo */
    int64_t answer_us;       /* echo_us - command_us; -1 without an echo */
    int32_t command;         /* the command code */
    int32_t echo;            /* the echo code; 0 without an echo */
    int32_t has_echo;        /* 1: the cycle was answered; 0: the recording ended before */
    int32_t whole;           /* 1: the command and the echo are whole */
    char why[32];            /* why not whole: the command's reason, else the echo's; "" */
    uint32_t changed_fields; /* the items that changed (an observer's setup and answer changes,
                                a journal's writes) */
    uint32_t reserved2;      /* 0 */
} vekctl_trace_cycle;

/* Opens a trace and reads its header into *info (whose size the caller sets). A path that is
 * not a trace is VEKCTL_FAILURE, with the reader's message ("FILE:LINE: ..."). *trace is NULL
 * after any status but VEKCTL_OK; a trace is released with vekctl_trace_close. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_trace_open(const char* path, vekctl_trace_info* info,
                                                 vekctl_trace** trace);

/* Reads the next cycle into *cycle (whose size the caller sets) and sets *got to 1, or sets
 * *got to 0 when the trace has no more cycles. A fault of the trace found on the way is
 * VEKCTL_FAILURE with the reader's message; the cycles before it were given. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_trace_next(vekctl_trace* trace, vekctl_trace_cycle* cycle,
                                                 int32_t* got);

/* Releases a trace (NULL: nothing). */
VEKCTL_API int32_t VEKCTL_CALL vekctl_trace_close(vekctl_trace* trace);

/* What the reader has to tell of what it read that is no fault of the trace (a last line cut
 * short, left out), one line each, known in full once vekctl_trace_next has set *got to 0:
 * *count receives how many there are so far, and note `index`, when there is one, is copied
 * into text (capacity bytes, cut short and always ended with a NUL). */
VEKCTL_API int32_t VEKCTL_CALL vekctl_trace_note(vekctl_trace* trace, uint32_t index, char* text,
                                                 uint32_t capacity, uint32_t* count);

/* ---- Limits -------------------------------------------------------------------------- */

/* The bounds that this library's checks apply, and the shape of the data block, by number: a
 * binding asks for them here rather than keep copies that could come to disagree with the
 * library. The enumerators' values are fixed, and new ones are added after the last. */
enum vekctl_limit_id {
    VEKCTL_LIMIT_TIMEOUT_MS = 0,         /* the longest time-out of a wait and of a repost, and
                                            the largest timeout_ms and start_timeout_ms of a
                                            replay: VEKCTL_MAX_TIMEOUT_MS */
    VEKCTL_LIMIT_DURATION_MS = 1,        /* the largest duration_ms and max_duration_ms */
    VEKCTL_LIMIT_CYCLE = 2,              /* the largest cycles of a recording, from and to of a
                                            replay */
    VEKCTL_LIMIT_MIN_INTERVAL_US = 3,    /* the least interval_us */
    VEKCTL_LIMIT_MAX_INTERVAL_US = 4,    /* the largest interval_us */
    VEKCTL_LIMIT_MAX_SIZE_BYTES = 5,     /* the largest max_size_bytes */
    VEKCTL_LIMIT_MAX_TOTAL_BYTES = 6,    /* the largest max_total_bytes */
    VEKCTL_LIMIT_MIN_JUDGED_PERCENT = 7, /* the largest min_judged of VEKCTL_JUDGE_PERCENT, in
                                            hundredths of a percent */
    VEKCTL_LIMIT_TABLE_ENTRIES = 8,      /* the entries of a table (its capacity) */
    VEKCTL_LIMIT_DATA_BLOCK_WORDS = 9,   /* the words of the data block: a word index is below */
    VEKCTL_LIMIT_PATH_SHOWN = 10         /* the most bytes of a path that a text shows; past
                                            them it is cut and "..." follows */
};

/* Stores the value of a limit (a vekctl_limit_id) in *value. An unknown limit is
 * VEKCTL_USAGE, with *value untouched. */
VEKCTL_API int32_t VEKCTL_CALL vekctl_limit(int32_t limit, uint64_t* value);

#ifdef __cplusplus
}
#endif

#endif /* VEKCTL_H */
