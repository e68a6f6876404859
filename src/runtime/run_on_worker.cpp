#include "runtime/run_on_worker.h"

#include <map>
#include <mutex>

#include "runtime/main_loop.h"
#include "runtime/worker_pool.h"

namespace harmonova {

namespace {

// The jobs per loop that have not resumed their task yet.
class PendingJobs {
 public:
  static PendingJobs& shared() {
    static PendingJobs pending;
    return pending;
  }

  void add(const MainLoop* loop) {
    std::lock_guard lock(mutex_);
    ++counts_[loop];
  }
  void remove(const MainLoop* loop) {
    std::lock_guard lock(mutex_);
    auto found = counts_.find(loop);
    // Erased at 0: a later loop at the same address starts from nothing.
    if (--found->second == 0) counts_.erase(found);
  }
  [[nodiscard]] std::size_t count(const MainLoop* loop) {
    std::lock_guard lock(mutex_);
    auto found = counts_.find(loop);
    return found == counts_.end() ? 0 : found->second;
  }

 private:
  std::mutex mutex_;
  std::map<const MainLoop*, std::size_t> counts_;
};

// Counts one job as pending while it lives. It travels with the job to the
// loop and goes with the resumption, run or dropped, on the loop's thread.
class PendingMark {
 public:
  explicit PendingMark(const MainLoop& loop) : loop_(&loop) { PendingJobs::shared().add(loop_); }
  ~PendingMark() { PendingJobs::shared().remove(loop_); }
  PendingMark(const PendingMark&) = delete;
  PendingMark& operator=(const PendingMark&) = delete;

 private:
  const MainLoop* loop_;
};

}  // namespace

std::size_t workerJobsPending(const MainLoop& loop) { return PendingJobs::shared().count(&loop); }

namespace internal {

void submitWorkerJob(TaskRoot& root, std::coroutine_handle<> h,
                     std::shared_ptr<WorkerJobBase> job) {
  root.setCancelHook([job] {
    job->cancelled.store(true);
    job->cancelled.notify_all();  // for work blocked in cancelled.wait(false)
  });
  // Counted before the pool exists, so the count outlives the pool's threads at exit.
  auto mark = std::make_shared<const PendingMark>(root.loop());
  // The job holds the root so the frame, and what the work references, stays
  // alive until the work has returned.
  WorkerPool::shared().submit([root = root.shared_from_this(), job = std::move(job), h,
                               mark = std::move(mark)]() mutable {
    job->run();
    MainLoop& loop = root->loop();
    loop.post([root = std::move(root), job = std::move(job), h, mark = std::move(mark)] {
      root->clearCancelHook();
      root->resume(h);
    });
  });
}

}  // namespace internal

}  // namespace harmonova
