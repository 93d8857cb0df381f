/*
 * rtapi_standin.h: what the stand-in real-time extensions offer beyond the nine operations.
 *
 * Only our tools and tests use this; the product library never does, so that it runs unchanged
 * on the real platform.
 */
#ifndef VEKPSLINK_PLATFORM_RTAPI_STANDIN_H
#define VEKPSLINK_PLATFORM_RTAPI_STANDIN_H

#include "rtapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The environment variable that puts every object name into a namespace of its own, so that
 * test runs side by side never meet. Unset or empty: the default namespace. */
#define RTAPI_NAMESPACE_VARIABLE "RTAPI_NAMESPACE"

/* Removes every named object of a namespace (NULL or "": the default one), including what a
 * crashed process left behind. Handles that are open keep working; a later open by name finds
 * nothing. Gives the number of objects removed, or -1 when the namespace name is invalid.
 * Where named objects vanish with their last handle (Win32), this removes nothing and gives 0. */
RTAPI_EXPORT int32_t RtStandInRemoveNamespace(const char* namespaceName);

#ifdef __cplusplus
}
#endif

#endif /* VEKPSLINK_PLATFORM_RTAPI_STANDIN_H */
