/*
 * Asks for a destination with a native save dialog, copies the file there asynchronously and posts
 * the outcome. The dialog comes first and the copy after it; dialog_ and copying_ tell which of
 * the two is under way, and the destructor ends either one with its own outcome. Each path leads
 * to finish, which gives up the completion.
 */
#include "platform/linux/gtk/gtk_file_share.h"

#include <gtk/gtk.h>

#include <cassert>
#include <utility>

namespace harmonova {

GtkFileShare::GtkFileShare(MainLoop& loop, const GtkSheetPresenter& sheets) : loop_(loop), sheets_(sheets) {}

GtkFileShare::~GtkFileShare() {
  if (dialog_ != nullptr) {
    g_signal_handlers_disconnect_by_data(dialog_, this);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog_));
    g_clear_object(&dialog_);
    finish({});
  }
  if (copying_ != nullptr) {
    // The copy's callback still runs, later, and then only releases what it holds.
    g_cancellable_cancel(copying_);
    g_clear_object(&copying_);
    finish({false, true});
  }
}

void GtkFileShare::present(const std::filesystem::path& file, std::function<void(ShareOutcome)> done) {
  assert(dialog_ == nullptr && copying_ == nullptr);
  file_ = file;
  done_ = std::move(done);
  GtkWindow* parent = sheets_.frontmost(SheetPresenter::Window::ofWebView);
  dialog_ = gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog_), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog_), file.filename().c_str());
  auto response = +[](GtkNativeDialog*, int answer, GtkFileShare* self) { self->chosen(answer); };
  g_signal_connect(dialog_, "response", G_CALLBACK(response), this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog_));
}

void GtkFileShare::chosen(int answer) {
  // The destination is read before the dialog is destroyed; null stands for any answer but accept.
  GFile* destination = answer == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog_)) : nullptr;
  g_signal_handlers_disconnect_by_data(dialog_, this);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog_));
  g_clear_object(&dialog_);
  if (destination == nullptr) {
    finish({});
    return;
  }
  GFile* source = g_file_new_for_path(file_.c_str());
  copying_ = g_cancellable_new();
  struct Copy {
    // A plain pointer, valid only while the copy is not cancelled, since the destructor cancels
    // it.
    GtkFileShare* share;
    GCancellable* cancellable;
  };
  // The user confirmed the replacement of an existing file in the dialog.
  g_file_copy_async(
      source, destination, G_FILE_COPY_OVERWRITE, G_PRIORITY_DEFAULT, copying_, nullptr, nullptr,
      [](GObject* from, GAsyncResult* result, gpointer data) {
        auto* copy = static_cast<Copy*>(data);
        const bool copied = g_file_copy_finish(G_FILE(from), result, nullptr);
        // Must come before any use of `share`: after a cancellation the share may be gone and has
        // already posted its outcome.
        if (!g_cancellable_is_cancelled(copy->cancellable)) {
          g_clear_object(&copy->share->copying_);
          copy->share->finish({copied, !copied});
        }
        g_object_unref(copy->cancellable);
        delete copy;
      },
      new Copy{this, G_CANCELLABLE(g_object_ref(copying_))});
  // The running copy holds its own references to both files.
  g_object_unref(source);
  g_object_unref(destination);
}

void GtkFileShare::finish(ShareOutcome outcome) {
  // The task owns the completion, so it can run after the share is destroyed.
  loop_.post([done = std::exchange(done_, nullptr), outcome] { done(outcome); });
}

}  // namespace harmonova
