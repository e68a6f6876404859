#include "runtime/run_on_worker.h"

#include "runtime/main_loop.h"
#include "runtime/worker_pool.h"

namespace harmonova::internal {

void submitWorkerJob(TaskRoot& root, std::coroutine_handle<> h,
                     std::shared_ptr<WorkerJobBase> job) {
  root.setCancelHook([job] {
    job->cancelled.store(true);
    job->cancelled.notify_all();  // for work blocked in cancelled.wait(false)
  });
  // The job holds the root so the frame, and what the work references, stays
  // alive until the work has returned.
  WorkerPool::shared().submit([root = root.shared_from_this(), job = std::move(job), h]() mutable {
    job->run();
    MainLoop& loop = root->loop();
    loop.post([root = std::move(root), job = std::move(job), h] {
      root->clearCancelHook();
      root->resume(h);
    });
  });
}

}  // namespace harmonova::internal
