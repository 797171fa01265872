// Wall-clock timer of the front ends (microsecond resolution).
#ifndef VOR_EXAMPLES_STOPWATCH_H_
#define VOR_EXAMPLES_STOPWATCH_H_

#include <sys/time.h>

typedef struct timeval Stopwatch;

static inline void StopwatchReset(Stopwatch* watch) {
  gettimeofday(watch, nullptr);
}

// Seconds since the last reset; the watch is reset.
static inline double StopwatchReadAndReset(Stopwatch* watch) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  const double delta = static_cast<double>(now.tv_sec - watch->tv_sec) +
                       (now.tv_usec - watch->tv_usec) / 1000000.0;
  *watch = now;
  return delta;
}

#endif  // VOR_EXAMPLES_STOPWATCH_H_
