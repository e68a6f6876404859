// FakeFileShare: a share sheet (save dialog) the test closes for the user.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/file_share.h"
#include "platform/sheet_presenter.h"
#include "runtime/main_loop.h"
#include "runtime/weak_handle.h"

namespace harmonova::testing {

// Records each file offered; close() ends the sheet shown with an outcome,
// posting its completion. Presenting while a sheet is shown, or while the web
// view's window is not ready, fails the test. Test thread only.
class FakeFileShare final : public FileShare {
 public:
  FakeFileShare(MainLoop& loop, const SheetPresenter& sheets);
  ~FakeFileShare() override { alive_.invalidate(); }
  FakeFileShare(const FakeFileShare&) = delete;
  FakeFileShare& operator=(const FakeFileShare&) = delete;

  void present(const std::filesystem::path& file, std::function<void(ShareOutcome)> done) override;

  // Every file offered, in order.
  [[nodiscard]] const std::vector<std::filesystem::path>& offered() const { return offered_; }
  [[nodiscard]] bool shown() const { return static_cast<bool>(done_); }
  // The sheet shown closes with `outcome`.
  void close(ShareOutcome outcome);

 private:
  MainLoop& loop_;
  const SheetPresenter& sheets_;
  std::function<void(ShareOutcome)> done_;
  std::vector<std::filesystem::path> offered_;
  WeakHandleFactory alive_;
};

}  // namespace harmonova::testing
