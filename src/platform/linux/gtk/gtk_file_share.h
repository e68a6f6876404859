// GtkFileShare: the share sheet as a save dialog (GtkFileChooserNative for
// saving, modal over the frontmost sheet of the web view's window), the
// file's own name proposed; GTK 4 always asks before replacing an existing
// file. The chosen destination receives a copy of the file.
//
// Main loop only. The completion is posted exactly once, after the copy:
// completed when the copy is in place, failed when the copy could not be made,
// neither on Cancel, Escape, a closed dialog window, or the share destroyed
// while its dialog is shown (a copy in flight is then cancelled: failed).
#pragma once

#include <filesystem>
#include <functional>

#include "platform/file_share.h"
#include "platform/linux/glib/g_ref.h"
#include "platform/linux/glib/signal_connections.h"
#include "platform/linux/gtk/gtk_sheet_presenter.h"
#include "runtime/main_loop.h"
#include "runtime/weak_handle.h"

typedef struct _GtkFileChooserNative GtkFileChooserNative;
typedef struct _GCancellable GCancellable;

namespace harmonova {

class GtkFileShare final : public FileShare {
 public:
  // Both must outlive the share.
  GtkFileShare(MainLoop& loop, const GtkSheetPresenter& sheets);
  ~GtkFileShare() override;
  GtkFileShare(const GtkFileShare&) = delete;
  GtkFileShare& operator=(const GtkFileShare&) = delete;

  void present(const std::filesystem::path& file, std::function<void(ShareOutcome)> done) override;

  // The dialog shown, for tests that answer it; null while none is (also
  // while the copy runs).
  [[nodiscard]] GtkFileChooserNative* dialog() const noexcept { return dialog_.get(); }

 private:
  void chosen(int answer);
  void closeDialog();
  void finish(ShareOutcome outcome);

  MainLoop& loop_;
  const GtkSheetPresenter& sheets_;
  std::filesystem::path file_;
  GRef<GtkFileChooserNative> dialog_;
  SignalConnections dialogSignals_;
  GRef<GCancellable> copying_;
  std::function<void(ShareOutcome)> done_;
  WeakHandleFactory weak_;  // last: goes first
};

}  // namespace harmonova
