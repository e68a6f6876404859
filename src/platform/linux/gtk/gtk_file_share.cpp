/*
 * Runs a share in two stages, a save dialog and then an asynchronous copy, with dialog_ set during
 * the first and copying_ during the second. chosen() leads from one to the other, or ends the
 * share when there is no destination. finish() posts the completion for every ending, including
 * those the destructor brings about.
 */
#include "platform/linux/gtk/gtk_file_share.h"

#include <gtk/gtk.h>

#include <cassert>
#include <utility>

#include "platform/linux/glib/async_ready.h"

namespace harmonova {

GtkFileShare::GtkFileShare(MainLoop& loop, const GtkSheetPresenter& sheets) : loop_(loop), sheets_(sheets) {}

GtkFileShare::~GtkFileShare() {
  if (dialog_) {
    closeDialog();
    finish({});
  }
  if (copying_) {
    // The copy's callback still runs, later, and then only releases what it holds.
    g_cancellable_cancel(copying_.get());
    copying_.reset();
    // Answered here because the copy's callback will find its handle dead and return without
    // calling finish().
    finish({false, true});
  }
}

void GtkFileShare::present(const std::filesystem::path& file, std::function<void(ShareOutcome)> done) {
  assert(!dialog_ && !copying_);
  file_ = file;
  done_ = std::move(done);
  GtkWindow* parent = sheets_.frontmost(SheetPresenter::Window::ofWebView);
  dialog_ = GRef<GtkFileChooserNative>::adopt(
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog_.get()), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog_.get()), file.filename().c_str());
  dialogSignals_.add<void, GtkNativeDialog*, int>(dialog_.get(), "response",
                                                  [this](GtkNativeDialog*, int answer) { chosen(answer); });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog_.get()));
}

void GtkFileShare::chosen(int answer) {
  // Read before closeDialog(), which empties dialog_. Any answer but accept gives a null
  // destination and ends the share with the empty outcome.
  const GRef<GFile> destination = GRef<GFile>::adopt(
      answer == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog_.get())) : nullptr);
  closeDialog();
  if (!destination) {
    finish({});
    return;
  }
  // GIO holds its own references to both files while it copies, so these may end with this method.
  const GRef<GFile> source = GRef<GFile>::adopt(g_file_new_for_path(file_.c_str()));
  copying_ = GRef<GCancellable>::adopt(g_cancellable_new());
  auto copied = asyncReady([this, alive = weak_.handle()](GObject* from, GAsyncResult* result) {
    // Uses only the callback's arguments, so it can run after the share is gone; members may be
    // touched only once the handle has been checked.
    const bool done = g_file_copy_finish(G_FILE(from), result, nullptr);
    if (!alive) return;
    copying_.reset();
    // A finished copy gives {true, false}, a failed one {false, true}.
    finish({done, !done});
  });
  // The user confirmed the replacement of an existing file in the dialog.
  g_file_copy_async(source.get(), destination.get(), G_FILE_COPY_OVERWRITE, G_PRIORITY_DEFAULT, copying_.get(), nullptr,
                    nullptr, copied.callback, copied.data);
}

void GtkFileShare::closeDialog() {
  const GRef<GtkFileChooserNative> dialog = std::move(dialog_);
  dialogSignals_.clear();
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog.get()));
}

void GtkFileShare::finish(ShareOutcome outcome) {
  // Captures no this, so it outlives the share. While the share exists, both stages are over when
  // done runs, so done may call present() again.
  loop_.post([done = std::exchange(done_, nullptr), outcome] { done(outcome); });
}

}  // namespace harmonova
