/*
 * Shows one native file chooser at a time and turns its response into a posted completion. The
 * response handler gathers the local paths, then close() takes the dialog down and posts the
 * answer. The destructor goes through close() too, and a set dialog_ is what marks the picker as
 * shown.
 */
#include "platform/linux/gtk/gtk_document_picker.h"

#include <gtk/gtk.h>

#include <cassert>
#include <utility>
#include <vector>

#include "platform/linux/glib/g_owned.h"

namespace harmonova {
namespace {

// The files chosen in `dialog` that have a local path.
std::vector<std::filesystem::path> chosenFiles(GtkFileChooser* dialog) {
  std::vector<std::filesystem::path> files;
  // GTK hands over a new reference to the list, and to each item below, so they are adopted rather
  // than referenced again.
  const GRef<GListModel> chosen = GRef<GListModel>::adopt(gtk_file_chooser_get_files(dialog));
  const guint n = g_list_model_get_n_items(chosen.get());
  for (guint i = 0; i < n; ++i) {
    const GRef<GFile> file = GRef<GFile>::adopt(G_FILE(g_list_model_get_item(chosen.get(), i)));
    // Opened in place: a file without a local path cannot be read as one.
    if (const GCharPtr path{g_file_get_path(file.get())}) files.emplace_back(path.get());
  }
  return files;
}

}  // namespace

GtkDocumentPicker::GtkDocumentPicker(MainLoop& loop, const GtkSheetPresenter& sheets)
    : loop_(loop), sheets_(sheets) {}

GtkDocumentPicker::~GtkDocumentPicker() {
  if (dialog_) close(std::nullopt);
}

void GtkDocumentPicker::presentAudioPicker(std::function<void(Picked)> done) {
  // There is one done_ slot, so the earlier request must have been answered before the next.
  assert(!shown());
  done_ = std::move(done);
  // May be null, in which case GTK shows the dialog without a parent.
  GtkWindow* parent = sheets_.frontmost(SheetPresenter::Window::ofWebViewOrFocused);
  dialog_ = GRef<GtkFileChooserNative>::adopt(
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog_.get()), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog_.get()), TRUE);
  // Set, not added: the one filter applies without a filter menu to choose from.
  const GRef<GtkFileFilter> audio = GRef<GtkFileFilter>::adopt(gtk_file_filter_new());
  gtk_file_filter_add_mime_type(audio.get(), "audio/*");
  gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog_.get()), audio.get());
  dialogSignals_.add<void, GtkNativeDialog*, int>(
      dialog_.get(), "response", [this](GtkNativeDialog* dialog, int answer) {
        Picked picked;
        if (answer == GTK_RESPONSE_ACCEPT) {
          std::vector<std::filesystem::path> files = chosenFiles(GTK_FILE_CHOOSER(dialog));
          // Accepting only files without a local path leaves picked empty, the same answer as
          // Cancel. With one local and one remote file, the local one is reported.
          if (!files.empty()) picked = std::move(files);
        }
        close(std::move(picked));
      });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog_.get()));
}

void GtkDocumentPicker::close(Picked picked) {
  const GRef<GtkFileChooserNative> dialog = std::move(dialog_);
  // Disconnected before the destroy, so nothing the dialog emits from here on can answer a second
  // time.
  dialogSignals_.clear();
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog.get()));
  // The task owns the callback and the answer and does not touch the picker, which may be gone
  // when it runs.
  loop_.post([done = std::exchange(done_, nullptr), picked = std::move(picked)]() mutable { done(std::move(picked)); });
}

}  // namespace harmonova
