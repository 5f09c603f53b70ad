#include "core/task_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace fetchwell {

void run_on_pool(std::size_t count, std::size_t workers,
                 const std::function<void(std::size_t)>& body) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i);
  };
  std::vector<std::jthread> threads;
  const std::size_t wanted = std::min(workers, count);
  threads.reserve(wanted);
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads already running share the work
    }
  }
  if (threads.empty()) work();
}  // the threads are joined here

}  // namespace fetchwell
