// OfflineScreenView: the saved-music screen in GTK widgets: a bar with "В
// приложение", the title and "Импорт"; a list of the status rows, the
// empty-library row and one row per saved track (a tap plays it; its
// "Удалить" button stands in for the swipe action); the now-playing section
// with the position slider, the time, the transport row, the repeat menu and
// the shuffle switch.
//
// It shows what OfflineScreen::evaluate() gives and sends every user action to
// that OfflineScreen; it decides nothing itself. The slider's drag writes to
// OfflineScreen::scrub() and its release (button or touch up, or one keyboard
// step) to endScrub().
//
// Main loop only; GTK initialised. `screen` must outlive the view.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/glib/g_ref.h"
#include "platform/linux/glib/signal_connections.h"
#include "screens/offline_screen.h"

typedef struct _GtkWidget GtkWidget;

namespace harmonova {

class OfflineScreenView {
 public:
  explicit OfflineScreenView(OfflineScreen& screen);
  ~OfflineScreenView();
  OfflineScreenView(const OfflineScreenView&) = delete;
  OfflineScreenView& operator=(const OfflineScreenView&) = delete;

  // The view's top widget, held by the view.
  [[nodiscard]] GtkWidget* widget() const noexcept { return root_.get(); }

  // Evaluates the screen and shows the result.
  void refresh();

  // The widgets, for tests that read and click them.
  struct Parts {
    GtkWidget* back;
    GtkWidget* importButton;
    GtkWidget* statusLabel;
    GtkWidget* statusSpinner;
    GtkWidget* retry;
    GtkWidget* emptyLibrary;
    GtkWidget* tracks;  // the GtkListBox of the track rows
    GtkWidget* nowPlaying;
    GtkWidget* nowPlayingTitle;
    GtkWidget* playerError;
    GtkWidget* slider;
    GtkWidget* time;
    GtkWidget* previous;
    GtkWidget* playPause;
    GtkWidget* next;
    GtkWidget* repeat;
    GtkWidget* shuffle;
    GtkWidget* hint;
    GtkWidget* alternativePause;
  };
  [[nodiscard]] const Parts& parts() const noexcept { return parts_; }
  // One per track row, in the list's order.
  struct Row {
    std::string id;
    GtkWidget* row = nullptr;
    GtkWidget* icon = nullptr;
    GtkWidget* title = nullptr;
    GtkWidget* artist = nullptr;
    GtkWidget* remove = nullptr;
  };
  [[nodiscard]] const std::vector<Row>& rows() const noexcept { return rows_; }

 private:
  void build();
  void showRows(const std::vector<OfflineTrackRow>& rows);

  OfflineScreen& screen_;
  GRef<GtkWidget> root_;
  Parts parts_{};
  std::vector<Row> rows_;
  std::vector<OfflineTrackRow> shownRows_;
  // Set while the view writes the picker and the switch itself, so that their
  // change notifications are not taken for the user's.
  bool updating_ = false;
  // What the picker and the switch were last set to from the player.
  std::optional<std::size_t> shownRepeat_;
  bool shownShuffle_ = false;
  // A button or touch is down on the slider: its jumps are one drag, sought at its end.
  bool pressed_ = false;
  SignalConnections connections_;
  SignalConnections rowConnections_;
};

}  // namespace harmonova
