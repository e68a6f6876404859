/*
 * Shows a native file chooser and posts the chosen local paths to the caller's completion. A
 * response of the dialog and the destructor both end in close, which takes down the dialog and
 * gives up the completion, so it is posted once. A dialog that is not null is also the sign that
 * the picker is shown.
 */
#include "platform/linux/gtk/gtk_document_picker.h"

#include <gtk/gtk.h>

#include <cassert>
#include <utility>

namespace harmonova {

GtkDocumentPicker::GtkDocumentPicker(MainLoop& loop, const GtkSheetPresenter& sheets)
    : loop_(loop), sheets_(sheets) {}

GtkDocumentPicker::~GtkDocumentPicker() {
  if (dialog_ != nullptr) close(std::nullopt);
}

void GtkDocumentPicker::presentAudioPicker(std::function<void(Picked)> done) {
  // One dialog at a time: a second call would overwrite the dialog and the completion of the
  // first.
  assert(!shown());
  done_ = std::move(done);
  GtkWindow* parent = sheets_.frontmost(SheetPresenter::Window::ofWebViewOrFocused);
  dialog_ = gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog_), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog_), TRUE);
  // Set, not added: the one filter applies without a filter menu to choose from.
  GtkFileFilter* audio = gtk_file_filter_new();
  gtk_file_filter_add_mime_type(audio, "audio/*");
  gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog_), audio);
  g_object_unref(audio);
  auto response = +[](GtkNativeDialog* dialog, int answer, GtkDocumentPicker* self) {
    Picked picked;
    if (answer == GTK_RESPONSE_ACCEPT) {
      std::vector<std::filesystem::path> files;
      // The list and each item taken from it are references owned here, so both are released
      // below.
      GListModel* chosen = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
      const guint n = g_list_model_get_n_items(chosen);
      for (guint i = 0; i < n; ++i) {
        auto* file = G_FILE(g_list_model_get_item(chosen, i));
        // Opened in place: a file without a local path cannot be read as one.
        if (char* path = g_file_get_path(file)) {
          files.emplace_back(path);
          g_free(path);
        }
        g_object_unref(file);
      }
      g_object_unref(chosen);
      // Accepting only files without a local path leaves the result empty, the same as Cancel.
      if (!files.empty()) picked = std::move(files);
    }
    self->close(std::move(picked));
  };
  g_signal_connect(dialog_, "response", G_CALLBACK(response), this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog_));
}

void GtkDocumentPicker::close(Picked picked) {
  GtkFileChooserNative* dialog = std::exchange(dialog_, nullptr);
  g_signal_handlers_disconnect_by_data(dialog, this);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
  g_object_unref(dialog);
  // The completion and the result move into the task, which therefore does not need the picker to
  // be alive.
  loop_.post([done = std::exchange(done_, nullptr), picked = std::move(picked)]() mutable { done(std::move(picked)); });
}

}  // namespace harmonova
