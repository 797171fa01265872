#include "png/workers.h"

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

void dnsa_for_each_on_threads(size_t count, unsigned threads,
                              const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  auto run = [&] {
    for (size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::thread> workers;
  try {
    for (unsigned n = 1; n < threads && n < count; ++n) workers.emplace_back(run);
  } catch (const std::exception&) {
    // Fewer threads than asked: the ones running (and this one) do it all.
  }
  run();
  for (std::thread& worker : workers) worker.join();
}
