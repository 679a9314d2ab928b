// event_log.h (internal)
//
// Logging for the paths of the event family that run when memory may be out: formatting a log
// line takes memory, and a line that cannot be made is dropped rather than let its exception
// leave an operation half done.
//
//   EVENT_LOG_NOTHROW(UTILS_LOGD, "Cancel timer, timerFd: %{public}d.", timerFd);
#ifndef ZELT_BASE_EVENT_INTERNAL_EVENT_LOG_H
#define ZELT_BASE_EVENT_INTERNAL_EVENT_LOG_H

#include "internal/utils_log.h"

#define EVENT_LOG_NOTHROW(LOG, ...) \
  do {                              \
    try {                           \
      LOG(__VA_ARGS__);             \
    } catch (...) {                 \
    }                               \
  } while (0)

#endif  // ZELT_BASE_EVENT_INTERNAL_EVENT_LOG_H
