// GtkDocumentPicker: the audio file picker as GTK's file chooser
// (GtkFileChooserNative: the desktop portal's dialog where the desktop offers
// one, else GTK's own), for opening, several files at once, audio files only
// (MIME type audio/*), modal over the frontmost sheet of the window the sheet
// presenter finds. Its title and buttons are the toolkit's own, in the user's
// language.
//
// Main loop only. The completion is posted, exactly once: on a pick, on
// Cancel, on Escape, when the dialog's window is closed, and when the picker
// itself is destroyed while shown (as a closing without a choice).
#pragma once

#include <memory>

#include "platform/document_picker.h"
#include "platform/linux/glib/g_ref.h"
#include "platform/linux/glib/signal_connections.h"
#include "platform/linux/gtk/gtk_sheet_presenter.h"
#include "runtime/main_loop.h"

typedef struct _GtkFileChooserNative GtkFileChooserNative;

namespace harmonova {

class GtkDocumentPicker final : public DocumentPicker {
 public:
  // Both must outlive the picker.
  GtkDocumentPicker(MainLoop& loop, const GtkSheetPresenter& sheets);
  ~GtkDocumentPicker() override;
  GtkDocumentPicker(const GtkDocumentPicker&) = delete;
  GtkDocumentPicker& operator=(const GtkDocumentPicker&) = delete;

  void presentAudioPicker(std::function<void(Picked)> done) override;
  [[nodiscard]] bool shown() const override { return static_cast<bool>(dialog_); }

  // The dialog shown, for tests that answer it; null while none is.
  [[nodiscard]] GtkFileChooserNative* dialog() const noexcept { return dialog_.get(); }

 private:
  void close(Picked picked);

  MainLoop& loop_;
  const GtkSheetPresenter& sheets_;
  GRef<GtkFileChooserNative> dialog_;
  SignalConnections dialogSignals_;
  std::function<void(Picked)> done_;
};

}  // namespace harmonova
