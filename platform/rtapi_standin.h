/*
 * rtapi_standin.h: what the stand-in real-time extensions offer beyond the nine operations, and
 * all that a program outside them may know of how they keep their named objects.
 *
 * The stand-in libraries (librtapi.so, the stand-in rtapi_w32.dll) export the four functions
 * below besides the nine operations; the real platform's library has none of them. The
 * project's programs (vek-controller, rtapi_clean, the controller API) therefore never import
 * them, so that they load against the real platform too: they find them at run time with
 * RtStandInFind(), which answers NULL where the library that provides the nine operations is no
 * stand-in. Tests may call them directly. The product library uses nothing of this header.
 *
 * The names of the system (a file's path, a kernel object's name) come from these functions
 * only, so that a tool finds exactly the object that the stand-in opens, whatever its layout.
 * The one layout that is part of this contract is the POSIX event's file (RtStandInEventWords),
 * which an observer may map read-only to count the sets.
 */
#ifndef VEKPSLINK_PLATFORM_RTAPI_STANDIN_H
#define VEKPSLINK_PLATFORM_RTAPI_STANDIN_H

#include "rtapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The environment variable that puts every object name into a namespace of its own, so that
 * test runs side by side never meet. Unset or empty: the default namespace. The stand-in reads
 * it at every open and create: the process environment on Win32 (GetEnvironmentVariableA),
 * getenv(3) on POSIX. */
#define RTAPI_NAMESPACE_VARIABLE "RTAPI_NAMESPACE"
/* The namespace that an unset or empty variable selects. */
#define RTAPI_DEFAULT_NAMESPACE "default"
/* A namespace name is 1 to RTAPI_MAX_NAMESPACE_LENGTH characters, each one that
 * RtStandInNamespaceCharacter accepts; with any other value every operation fails. */
#define RTAPI_MAX_NAMESPACE_LENGTH 64

/* Whether c may be part of a namespace name: A-Z a-z 0-9 _ . - */
static inline int RtStandInNamespaceCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

/* The two kinds of named object. They live apart, so the same name can be one of each. */
#define RTAPI_STANDIN_SHARED_MEMORY 0
#define RTAPI_STANDIN_EVENT 1

/* Removes every named object of a namespace (NULL or "": the default one), including what a
 * crashed process left behind. Handles that are open keep working; a later open by name finds
 * nothing. Gives the number of objects removed, or -1 when the namespace name is invalid.
 * Where named objects vanish with their last handle (Win32), this removes nothing and gives 0. */
RTAPI_EXPORT int32_t RtStandInRemoveNamespace(const char* namespaceName);

/* The three functions that give a name of the system answer as snprintf(3) does: the length of
 * the whole name (without its NUL), of which as much as fits goes into buffer, NUL-terminated
 * (nothing at all for 0 bufferBytes); -1 when there is no such name. */

/* The system's name of object `name` of a kind in a namespace (NULL or "": the default one):
 * on POSIX the path of its file, on Win32 its kernel name. -1 for an invalid namespace name,
 * kind or object name (1 to 160 characters, without the system's separator of directories:
 * '/' on POSIX, '\' on Win32). */
RTAPI_EXPORT int32_t RtStandInObjectName(const char* namespaceName, int32_t kind, const char* name,
                                         char* buffer, uint32_t bufferBytes);

/* The start of the system's name of every object of a namespace (NULL or "": the default
 * one), objects that a create left half-built included, and of no other namespace's: on POSIX
 * the start of the paths of its files, which lie in one directory, the same for every
 * namespace. -1 for an invalid namespace name. */
RTAPI_EXPORT int32_t RtStandInNamespaceName(const char* namespaceName, char* buffer,
                                            uint32_t bufferBytes);

/* The namespace that a name of the system belongs to: the one whose RtStandInNamespaceName it
 * begins with. -1 when it belongs to none (no name of the stand-in's objects). */
RTAPI_EXPORT int32_t RtStandInNamespaceOf(const char* systemName, char* buffer,
                                          uint32_t bufferBytes);

/* An event of the POSIX stand-in is a file (RtStandInObjectName) of exactly these words. A set
 * turns the signalled bit on and adds one set to the count, even when the other side resets the
 * event at once; a reset turns the bit off and keeps the count. A waiter sleeps in FUTEX_WAIT
 * on `sequence`, without FUTEX_PRIVATE_FLAG, after counting itself in `sleepers`, and a set
 * makes FUTEX_WAKE only while `sleepers` is not 0. An observer may therefore map the file
 * read-only and count every set from `sequence`, or wait for it to change in FUTEX_WAIT, which
 * writes nothing: it never joins the sleepers, so no set wakes for it and, killed, it leaves
 * nothing behind. The stand-in refuses an event file shorter than this. Win32 events are kernel
 * events, with no words that an observer could read. */
typedef struct RtStandInEventWords {
    uint32_t sequence; /* bit 0: signalled; bits 1-31: the sets so far (wrapping); futex word */
    uint32_t sleepers; /* waiters in FUTEX_WAIT or about to enter it; written by waiters only */
} RtStandInEventWords;

#define RTAPI_STANDIN_EVENT_SIGNALLED 1u /* the state's bit of `sequence` */
#define RTAPI_STANDIN_EVENT_ONE_SET 2u   /* what each set adds to `sequence` */

/* The stand-in's functions as a program finds them at run time. */
typedef struct RtStandInFunctions {
    int32_t (*removeNamespace)(const char* namespaceName);
    int32_t (*objectName)(const char* namespaceName, int32_t kind, const char* name, char* buffer,
                          uint32_t bufferBytes);
    int32_t (*namespaceName)(const char* namespaceName, char* buffer, uint32_t bufferBytes);
    int32_t (*namespaceOf)(const char* systemName, char* buffer, uint32_t bufferBytes);
} RtStandInFunctions;

/* The stand-in's functions in the library that provides this process's nine operations,
 * looked up there once, at the first call (POSIX: dlsym(3) in the library that RtCloseHandle
 * comes from; Win32: GetProcAddress in rtapi_w32.dll), or NULL when that library lacks any of
 * them (the real platform). Not a function of the stand-in's library but of the build's static
 * library rtapi_standin_find (platform/posix/standin_find.cpp, platform/win32/standin_find.cpp),
 * which takes nothing from the platform but its nine operations. */
const RtStandInFunctions* RtStandInFind(void);

#ifdef __cplusplus
}
#endif

#endif /* VEKPSLINK_PLATFORM_RTAPI_STANDIN_H */
