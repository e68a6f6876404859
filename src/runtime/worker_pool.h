// The worker threads behind runOnWorker().
//
// One process-wide pool that grows to one thread per job running at the same
// time and reuses idle threads, so a long download never holds up a metadata
// read. Jobs must return in bounded time: the pool joins its threads at exit.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace harmonova::internal {

class WorkerPool {
 public:
  // The process-wide pool.
  static WorkerPool& shared();

  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on a worker thread. Thread-safe.
  void submit(std::function<void()> job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace harmonova::internal
