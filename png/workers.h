// Work spread over threads: every index of a range, taken in turn.
#ifndef DENSA_WORKERS_H_
#define DENSA_WORKERS_H_

#include <cstddef>
#include <functional>

// Calls WORK(i) once for every i below COUNT, on up to THREADS threads (the
// calling one among them, so the work is done even when no thread starts).
// WORK must not throw.
void dnsa_for_each_on_threads(size_t count, unsigned threads,
                              const std::function<void(size_t)>& work);

#endif  // DENSA_WORKERS_H_
