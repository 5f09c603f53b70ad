// A fixed number of threads for many tasks of one kind: however many components a release has,
// the installation runs the same few threads.
#pragma once

#include <cstddef>
#include <functional>

namespace fetchwell {

// Calls `body` with every index from 0 to `count` - 1 on at most `workers` threads, each taking
// the next index once it is free, and returns when every call has returned. A thread that cannot
// be started leaves its share to the others; when none can, the calling thread does it all.
// `body` must not throw.
void run_on_pool(std::size_t count, std::size_t workers,
                 const std::function<void(std::size_t)>& body);

}  // namespace fetchwell
