/* The track classifier's C interface. The bridge hands over a track's name and the names of its
 * devices in chain order and reads back a role, a confidence and the evidence for it. Any
 * library that exports classify_track_l1 with this signature can stand in the desktop_app
 * folder. */
#ifndef ORVANE_SESSION_MAP_H
#define ORVANE_SESSION_MAP_H

#include <stddef.h>

#if defined(_WIN32)
#define SESSION_MAP_EXPORT __declspec(dllexport)
#else
#define SESSION_MAP_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct session_map_verdict {
  /* The role ("kick", "bass", ...), or NULL when the classifier gives none. */
  const char* role;
  /* How sure the classifier is, from 0 to 1. */
  double confidence;
  /* Why it judged so; on failure, the failure's text. */
  const char* evidence;
} session_map_verdict;

/* Judges one track. `name` and each device name are UTF-8; a device name is NULL when the device
 * reported none. Strings in the verdict belong to the library and stay valid while it is loaded.
 * Returns 0 when the track was judged, anything else on failure. */
typedef int classify_track_l1_fn(const char* name, const char* const* device_names,
                                 size_t device_count, session_map_verdict* out);

SESSION_MAP_EXPORT classify_track_l1_fn classify_track_l1;

#ifdef __cplusplus
}
#endif

#endif
