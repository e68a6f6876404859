// File share: hands one file of the application to the user's choice of
// destination. On the Linux desktop that is a save dialog: the user picks a
// folder and a name (the file's own name is proposed, an existing file is
// only replaced after confirmation) and the file is copied there.
//
// Main loop only. The completion is posted, never run inside the call that
// presents the sheet.
#pragma once

#include <filesystem>
#include <functional>

namespace harmonova {

// How the sheet closed. completed: the file reached its destination. failed:
// the user chose a destination but the file could not be put there. Neither:
// closed without a choice (cancelled, Escape, its window closed).
struct ShareOutcome {
  bool completed = false;
  bool failed = false;
  friend bool operator==(const ShareOutcome&, const ShareOutcome&) = default;
};

class FileShare {
 public:
  virtual ~FileShare() = default;

  // Offers `file` (it must exist until `done` runs) over the frontmost sheet of
  // the window SheetPresenter::state(Window::ofWebView) found; call only while
  // that state is ready. `done` runs exactly once, posted, on every way the
  // sheet closes, after the copy (if any) is over: the file may be removed
  // inside `done`.
  virtual void present(const std::filesystem::path& file, std::function<void(ShareOutcome)> done) = 0;
};

}  // namespace harmonova
