/*
 * rtapi.h: the nine operations of the real-time extension that the link uses.
 *
 * This is our own declaration, written from what the link needs of the platform. The same
 * declarations serve the product library, the stand-in implementations in platform/posix and
 * platform/win32, the recording fake of the unit tests and any system-controller peer that we
 * write, so that all of them speak one API.
 *
 * Conventions, as on Win32:
 *  - A handle is pointer-sized. 0 names nothing; the open and create calls give 0 on failure.
 *  - Boolean results are 1 for success and 0 for failure.
 *  - RtWaitForSingleObject takes a time-out in milliseconds (RT_INFINITE: no limit) and gives
 *    RT_WAIT_OBJECT_0, RT_WAIT_TIMEOUT or RT_WAIT_FAILED.
 */
#ifndef VEKPSLINK_PLATFORM_RTAPI_H
#define VEKPSLINK_PLATFORM_RTAPI_H

#include <stdint.h>

/* The platform's calling convention: on 32-bit Windows that of the Win32 API itself, for all
 * operations but the variadic RtPrintf; the default convention everywhere else. */
#if defined(_WIN32) && !defined(_WIN64)
#define RTAPI_CALL __stdcall
#else
#define RTAPI_CALL
#endif

/* Only the stand-in library defines RTAPI_BUILDING; everyone else imports. */
#if defined(_WIN32)
#define RTAPI_EXPORT
#elif defined(RTAPI_BUILDING)
#define RTAPI_EXPORT __attribute__((visibility("default")))
#else
#define RTAPI_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* RtHandle; /* pointer-sized, like a Win32 handle; 0 names nothing */

#define RT_INFINITE 0xFFFFFFFFu      /* wait without a time limit */
#define RT_WAIT_OBJECT_0 0x00000000u /* the object is signalled */
#define RT_WAIT_TIMEOUT 0x00000102u  /* the time-out passed first */
#define RT_WAIT_FAILED 0xFFFFFFFFu   /* the handle names no waitable object */

#define RT_PAGE_READWRITE 4u /* protection of a shared memory that is read and written */
#define RT_SHM_MAP_WRITE 2u  /* desired access bits of an open: write ... */
#define RT_SHM_MAP_READ 1u   /* ... and read */

/* Opens an existing named shared memory and maps it whole; *location receives the address.
 * Gives 0 and leaves *location alone when no region of that name exists. */
RTAPI_EXPORT RtHandle RTAPI_CALL RtOpenSharedMemoryA(uint32_t desiredAccess, int32_t inheritHandle,
                                                     const char* name, void** location);

/* Creates a named shared memory of at least the given size (the high word must be 0 here) and
 * maps it; a region of that name that already exists is opened instead, as on Win32. */
RTAPI_EXPORT RtHandle RTAPI_CALL RtCreateSharedMemoryA(uint32_t protect, uint32_t maximumSizeHigh,
                                                       uint32_t maximumSizeLow, const char* name,
                                                       void** location);

/* Releases a handle (unmapping a shared memory). Unknown or closed handles: nothing, 0. */
RTAPI_EXPORT int32_t RTAPI_CALL RtCloseHandle(RtHandle handle);

/* Opens an existing named event; 0 when there is none. */
RTAPI_EXPORT RtHandle RTAPI_CALL RtOpenEventA(uint32_t desiredAccess, int32_t inheritHandle,
                                              const char* name);

/* Creates a named event; an existing event of that name is opened and keeps its state. */
RTAPI_EXPORT RtHandle RTAPI_CALL RtCreateEventA(void* securityAttributes, int32_t manualReset,
                                                int32_t initialState, const char* name);

RTAPI_EXPORT int32_t RTAPI_CALL RtSetEvent(RtHandle event);
RTAPI_EXPORT int32_t RTAPI_CALL RtResetEvent(RtHandle event);

/* Waits until the object is signalled or the time-out passes. */
RTAPI_EXPORT uint32_t RTAPI_CALL RtWaitForSingleObject(RtHandle object, uint32_t milliseconds);

/* Prints on the real-time console (standard error for the stand-ins). */
RTAPI_EXPORT int32_t RtPrintf(const char* format, ...);

#ifdef __cplusplus
}
#endif

#endif /* VEKPSLINK_PLATFORM_RTAPI_H */
