/*
 * Reads CLOCK_MONOTONIC and converts seconds and nanoseconds to whole milliseconds.
 */
#include "app/platform/Clock.h"

#include <time.h>

int64_t uptimeMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}
