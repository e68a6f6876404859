/*
 * Shows the offline music screen as a GTK widget tree and passes the user's input to an
 * OfflineScreen. The tree is built once; after that data runs in a circle: a control calls the
 * screen, then refresh() evaluates the screen's state and writes it back into the widgets. Only
 * the track rows are ever rebuilt, and only when the tracks themselves change. Since writing to
 * the repeat menu and the shuffle switch raises the same signals as a user's choice, updating_ and
 * the last shown values tell the two apart. The slider also tracks whether it is held, to know
 * when a scrub ends.
 */
#include "app/window/offline_screen_view.h"

#include <gtk/gtk.h>

#include <string>

#include "app/window/screen_icons.h"

namespace harmonova {

namespace {

// Left-aligned and wrapping, so a long title grows downwards instead of widening the screen, which
// does not scroll sideways.
GtkWidget* label(std::string_view text, const char* cssClass = nullptr) {
  GtkWidget* l = gtk_label_new(std::string(text).c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  gtk_label_set_wrap(GTK_LABEL(l), TRUE);
  if (cssClass != nullptr) gtk_widget_add_css_class(l, cssClass);
  return l;
}

GtkWidget* textButton(std::string_view text) { return gtk_button_new_with_label(std::string(text).c_str()); }

// The button has no text, so its name is given twice: as a tooltip for the pointer and as the
// accessible label for screen readers.
GtkWidget* iconButton(const char* icon, std::string_view accessibleLabel) {
  GtkWidget* b = gtk_button_new_from_icon_name(icon);
  gtk_widget_set_tooltip_text(b, std::string(accessibleLabel).c_str());
  gtk_accessible_update_property(GTK_ACCESSIBLE(b), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 std::string(accessibleLabel).c_str(), -1);
  return b;
}

// Leaves an unchanged label alone, as refresh() runs after each action and most texts stay the
// same.
void setText(GtkWidget* l, const std::string& text) {
  if (text != gtk_label_get_text(GTK_LABEL(l))) gtk_label_set_text(GTK_LABEL(l), text.c_str());
}

// A row of the list that only shows something.
GtkWidget* plainRow(GtkWidget* child) {
  // Only the row itself ignores activation and selection; a button, slider or switch placed inside
  // it still works.
  GtkWidget* row = gtk_list_box_row_new();
  gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), child);
  gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
  gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(row), FALSE);
  return row;
}

// Without a selection mode no row stays highlighted, yet activatable rows still emit
// "row-activated", which the track list depends on.
GtkWidget* list() {
  GtkWidget* l = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(l), GTK_SELECTION_NONE);
  gtk_widget_add_css_class(l, "offline-list");
  return l;
}

}  // namespace

// build() has to come first: refresh() writes to the widgets that it creates.
OfflineScreenView::OfflineScreenView(OfflineScreen& screen) : screen_(screen) {
  build();
  refresh();
}

// The handlers capture `this`, so they are disconnected before the members they use are destroyed.
OfflineScreenView::~OfflineScreenView() {
  rowConnections_.clear();
  connections_.clear();
}

void OfflineScreenView::build() {
  // Every widget made below ends up under this root, which keeps it alive; the pointers in parts_
  // are good only as long as the tree is.
  root_ = GRef<GtkWidget>::adopt(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_widget_add_css_class(root_.get(), "offline-screen");

  // The navigation bar: "В приложение" leading, the title, "Импорт" trailing.
  GtkWidget* bar = gtk_center_box_new();
  gtk_widget_add_css_class(bar, "offline-bar");
  parts_.back = textButton(OfflineScreenTexts::back);
  parts_.importButton = textButton(OfflineScreenTexts::importAudio);
  for (GtkWidget* b : {parts_.back, parts_.importButton}) gtk_widget_add_css_class(b, "flat");
  GtkWidget* title = gtk_label_new(std::string(OfflineScreenTexts::title).c_str());
  gtk_widget_add_css_class(title, "offline-title");
  gtk_center_box_set_start_widget(GTK_CENTER_BOX(bar), parts_.back);
  gtk_center_box_set_center_widget(GTK_CENTER_BOX(bar), title);
  gtk_center_box_set_end_widget(GTK_CENTER_BOX(bar), parts_.importButton);
  gtk_box_append(GTK_BOX(root_.get()), bar);

  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_add_css_class(content, "offline-content");
  GtkWidget* scroller = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), content);
  // The scrolled area takes all the height left under the bar, so the bar stays in place while the
  // content moves.
  gtk_widget_set_vexpand(scroller, TRUE);
  gtk_box_append(GTK_BOX(root_.get()), scroller);

  // Status rows and the empty-library row.
  GtkWidget* status = list();
  // The spinner and the text share one row, which refresh() shows or hides as a whole.
  GtkWidget* progress = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  parts_.statusSpinner = gtk_spinner_new();
  parts_.statusLabel = label("");
  gtk_box_append(GTK_BOX(progress), parts_.statusSpinner);
  gtk_box_append(GTK_BOX(progress), parts_.statusLabel);
  gtk_list_box_append(GTK_LIST_BOX(status), plainRow(progress));
  parts_.retry = textButton(OfflineScreenTexts::retry);
  gtk_widget_set_halign(parts_.retry, GTK_ALIGN_START);
  gtk_list_box_append(GTK_LIST_BOX(status), plainRow(parts_.retry));
  parts_.emptyLibrary = label(OfflineScreenTexts::emptyLibrary, "dim-label");
  gtk_list_box_append(GTK_LIST_BOX(status), plainRow(parts_.emptyLibrary));
  gtk_box_append(GTK_BOX(content), status);

  // Starts empty; showRows() fills it, and a row's index in this list equals its index in rows_.
  parts_.tracks = list();
  gtk_box_append(GTK_BOX(content), parts_.tracks);

  // "Сейчас играет".
  parts_.nowPlaying = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_box_append(GTK_BOX(parts_.nowPlaying), label(OfflineScreenTexts::nowPlaying, "section-header"));
  GtkWidget* section = list();
  parts_.nowPlayingTitle = label("");
  gtk_list_box_append(GTK_LIST_BOX(section), plainRow(parts_.nowPlayingTitle));
  parts_.playerError = label("", "warning-text");
  gtk_list_box_append(GTK_LIST_BOX(section), plainRow(parts_.playerError));

  // The range 0 to 1 is only a starting value: refresh() sets the real maximum and steps whenever
  // there is a transport to show.
  parts_.slider = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 1, 0.001);
  gtk_scale_set_draw_value(GTK_SCALE(parts_.slider), FALSE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(parts_.slider), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 std::string(OfflineScreenTexts::position).c_str(), -1);
  gtk_list_box_append(GTK_LIST_BOX(section), plainRow(parts_.slider));
  parts_.time = label("", "time-row");
  gtk_list_box_append(GTK_LIST_BOX(section), plainRow(parts_.time));

  GtkWidget* transport = gtk_center_box_new();
  parts_.previous = iconButton(icons::previous, OfflineScreenTexts::previous);
  // The label changes with playback; refresh() replaces this first text with the one from the
  // transport state.
  parts_.playPause = textButton(OfflineScreenTexts::pause);
  parts_.next = iconButton(icons::next, OfflineScreenTexts::next);
  gtk_center_box_set_start_widget(GTK_CENTER_BOX(transport), parts_.previous);
  gtk_center_box_set_center_widget(GTK_CENTER_BOX(transport), parts_.playPause);
  gtk_center_box_set_end_widget(GTK_CENTER_BOX(transport), parts_.next);
  gtk_list_box_append(GTK_LIST_BOX(section), plainRow(transport));

  GtkWidget* repeatRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  GtkWidget* repeatLabel = label(OfflineScreenTexts::repeat);
  gtk_widget_set_hexpand(repeatLabel, TRUE);
  std::vector<std::string> labels;
  for (const RepeatOption& option : repeatOptions) labels.emplace_back(option.label);
  // One element more than there are options, all null at first, so the array ends with the null
  // GTK looks for. The pointers are taken only after `labels` is complete, because a growing
  // vector may move its strings and leave earlier pointers dangling.
  const char* strings[std::size(repeatOptions) + 1] = {};
  for (std::size_t i = 0; i < labels.size(); ++i) strings[i] = labels[i].c_str();
  parts_.repeat = gtk_drop_down_new_from_strings(strings);
  gtk_accessible_update_property(GTK_ACCESSIBLE(parts_.repeat), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 std::string(OfflineScreenTexts::repeat).c_str(), -1);
  gtk_box_append(GTK_BOX(repeatRow), repeatLabel);
  gtk_box_append(GTK_BOX(repeatRow), parts_.repeat);
  gtk_list_box_append(GTK_LIST_BOX(section), plainRow(repeatRow));

  GtkWidget* shuffleRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  GtkWidget* shuffleLabel = label(OfflineScreenTexts::shuffle);
  gtk_widget_set_hexpand(shuffleLabel, TRUE);
  parts_.shuffle = gtk_switch_new();
  gtk_widget_set_valign(parts_.shuffle, GTK_ALIGN_CENTER);
  gtk_accessible_update_property(GTK_ACCESSIBLE(parts_.shuffle), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 std::string(OfflineScreenTexts::shuffle).c_str(), -1);
  gtk_box_append(GTK_BOX(shuffleRow), shuffleLabel);
  gtk_box_append(GTK_BOX(shuffleRow), parts_.shuffle);
  gtk_list_box_append(GTK_LIST_BOX(section), plainRow(shuffleRow));

  // The hint and the pause button below it take the place of the transport rows when what is
  // playing has no offline transport.
  parts_.hint = label(OfflineScreenTexts::notOfflineQueue, "dim-label");
  gtk_widget_add_css_class(parts_.hint, "footnote");
  gtk_list_box_append(GTK_LIST_BOX(section), plainRow(parts_.hint));
  parts_.alternativePause = textButton(OfflineScreenTexts::pause);
  gtk_widget_set_halign(parts_.alternativePause, GTK_ALIGN_START);
  gtk_list_box_append(GTK_LIST_BOX(section), plainRow(parts_.alternativePause));
  gtk_box_append(GTK_BOX(parts_.nowPlaying), section);
  gtk_box_append(GTK_BOX(content), parts_.nowPlaying);

  // Every control goes to the screen, which checks that it is enabled.
  auto clicked = [this](GtkWidget* button, void (OfflineScreen::*action)()) {
    // Each button runs one method of the screen and then refreshes, so the widgets show the result
    // of the action at once.
    connections_.add<void, GtkButton*>(button, "clicked", [this, action](GtkButton*) {
      (screen_.*action)();
      refresh();
    });
  };
  clicked(parts_.back, &OfflineScreen::back);
  clicked(parts_.importButton, &OfflineScreen::importAudio);
  clicked(parts_.retry, &OfflineScreen::retry);
  clicked(parts_.previous, &OfflineScreen::previous);
  clicked(parts_.playPause, &OfflineScreen::playPause);
  clicked(parts_.next, &OfflineScreen::next);
  clicked(parts_.alternativePause, &OfflineScreen::alternativePause);
  connections_.add<void, GtkListBox*, GtkListBoxRow*>(parts_.tracks, "row-activated",
                                                       [this](GtkListBox*, GtkListBoxRow* row) {
                                                         // The row's position is turned into a track id,
                                                         // since the screen plays by id. A row that is no
                                                         // longer in the list reports -1 and is ignored.
                                                         const int i = gtk_list_box_row_get_index(row);
                                                         if (i >= 0 && static_cast<std::size_t>(i) < rows_.size()) {
                                                           // Copied out of rows_ before the call, so the id
                                                           // does not depend on a list that a refresh may
                                                           // rebuild.
                                                           const std::string id = rows_[i].id;
                                                           screen_.play(id);
                                                           refresh();
                                                         }
                                                       });
  connections_.add<gboolean, GtkRange*, GtkScrollType, double>(
      parts_.slider, "change-value", [this](GtkRange*, GtkScrollType scroll, double value) -> gboolean {
        // While the slider is held, each jump only moves the scrub along and the release ends it.
        // An arrow key, being a step and not a jump, scrubs and ends at once.
        screen_.scrub(value);
        // A keyboard step, or a wheel's jump with nothing held down, is a whole
        // drag of its own: no release will come to end it.
        if (scroll != GTK_SCROLL_JUMP || !pressed_) screen_.endScrub();
        refresh();
        // TRUE keeps GTK from applying the value itself; the slider's position comes from the
        // state that refresh() has just written.
        return TRUE;
      });
  // A drag: the button or touch going down and up on the slider, seen before
  // the slider's own gesture takes it.
  GtkEventController* press = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(press, GTK_PHASE_CAPTURE);
  connections_.add<gboolean, GtkEventControllerLegacy*, GdkEvent*>(
      press, "event", [this](GtkEventControllerLegacy*, GdkEvent* event) -> gboolean {
        const GdkEventType type = gdk_event_get_event_type(event);
        if (type == GDK_BUTTON_PRESS || type == GDK_TOUCH_BEGIN) pressed_ = true;
        if (type == GDK_BUTTON_RELEASE || type == GDK_TOUCH_END || type == GDK_TOUCH_CANCEL) {
          // Cleared on a cancelled touch too, otherwise later wheel jumps would count as part of a
          // drag that never ends. endScrub() also runs for a press that moved nothing.
          pressed_ = false;
          screen_.endScrub();
          refresh();
        }
        // The event is only watched: FALSE lets it travel on to the slider, which still does the
        // dragging.
        return FALSE;
      });
  gtk_widget_add_controller(parts_.slider, press);
  connections_.add<void, GObject*, GParamSpec*>(parts_.repeat, "notify::selected", [this](GObject*, GParamSpec*) {
    // refresh() is writing the selection itself, so this notification is not a choice.
    if (updating_) return;
    // With nothing selected this is GTK_INVALID_LIST_POSITION, far beyond the options, so the
    // range check below drops it before it can index repeatOptions.
    const guint i = gtk_drop_down_get_selected(GTK_DROP_DOWN(parts_.repeat));
    // GTK also reports a selection the view made itself, some turns later:
    // only a choice that differs from the player's is the user's.
    if (i >= std::size(repeatOptions) || shownRepeat_ == std::optional<std::size_t>(i)) return;
    screen_.chooseRepeat(repeatOptions[i].value);
    refresh();
  });
  connections_.add<void, GObject*, GParamSpec*>(parts_.shuffle, "notify::active", [this](GObject*, GParamSpec*) {
    // The same two checks as for the repeat menu: a change made by refresh(), or one that equals
    // the value last shown, does not go back to the screen.
    const bool on = gtk_switch_get_active(GTK_SWITCH(parts_.shuffle));
    if (updating_ || on == shownShuffle_) return;
    screen_.setShuffle(on);
    refresh();
  });
}

// Brings the list in line with `rows`. Widgets are kept while the ids, titles and artists match in
// order, so a change of the playing track or of the enabled state only updates icons and
// sensitivity. Any other difference, a reordering included, rebuilds all the rows.
void OfflineScreenView::showRows(const std::vector<OfflineTrackRow>& rows) {
  // The sizes are compared first because std::equal reads as many elements from shownRows_ as
  // `rows` has.
  const bool sameTracks = rows.size() == shownRows_.size() &&
                          std::equal(rows.begin(), rows.end(), shownRows_.begin(), [](const auto& a, const auto& b) {
                            return a.id == b.id && a.title == b.title && a.artist == b.artist;
                          });
  if (!sameTracks) {
    // The old delete buttons are disconnected before their rows leave the list, and rows_ is
    // emptied afterwards because it supplies the pointers for the removal.
    rowConnections_.clear();
    for (const Row& row : rows_) gtk_list_box_remove(GTK_LIST_BOX(parts_.tracks), row.row);
    rows_.clear();
    for (const OfflineTrackRow& track : rows) {
      Row row{};
      row.id = track.id;
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
      gtk_widget_add_css_class(box, "track-row");
      row.icon = gtk_image_new_from_icon_name(icons::musicNote);
      // A fixed minimum width keeps the titles aligned when the note icon is swapped for the
      // waveform; -1 leaves the height to the image.
      gtk_widget_set_size_request(row.icon, 28, -1);
      GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
      gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
      row.title = label(track.title);
      row.artist = label(track.artist, "dim-label");
      gtk_widget_add_css_class(row.artist, "caption");
      gtk_box_append(GTK_BOX(texts), row.title);
      gtk_box_append(GTK_BOX(texts), row.artist);
      // The texts take the spare width, which pushes the play icon and the delete button to the
      // end of the row.
      gtk_widget_set_hexpand(texts, TRUE);
      row.remove = textButton(OfflineScreenTexts::remove);
      gtk_widget_add_css_class(row.remove, "destructive-action");
      gtk_widget_set_valign(row.remove, GTK_ALIGN_CENTER);
      gtk_box_append(GTK_BOX(box), row.icon);
      gtk_box_append(GTK_BOX(box), texts);
      gtk_box_append(GTK_BOX(box), gtk_image_new_from_icon_name(icons::play));
      gtk_box_append(GTK_BOX(box), row.remove);
      row.row = gtk_list_box_row_new();
      gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row.row), box);
      gtk_list_box_append(GTK_LIST_BOX(parts_.tracks), row.row);
      // The id is captured by value, so the button keeps naming its own track whatever its
      // position in the list.
      rowConnections_.add<void, GtkButton*>(row.remove, "clicked", [this, id = track.id](GtkButton*) {
        screen_.remove(id);
        refresh();
      });
      rows_.push_back(row);
    }
  }
  // By now rows_ and `rows` have the same length and order, either kept from before or just
  // rebuilt, so one index serves both.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    gtk_image_set_from_icon_name(GTK_IMAGE(rows_[i].icon),
                                 rows[i].icon == TrackIcon::waveform ? icons::waveform : icons::musicNote);
    gtk_widget_set_sensitive(rows_[i].row, rows[i].enabled);
  }
  gtk_widget_set_visible(parts_.tracks, !rows.empty());
  // Remembered for the next comparison, and stored even when no row was rebuilt.
  shownRows_ = rows;
}

// Writes one evaluated state into all the widgets. It runs at the end of the constructor and after
// the user's actions, and can be repeated freely, as it sets values rather than toggling them.
void OfflineScreenView::refresh() {
  const OfflineScreenState s = screen_.evaluate();
  // Setting the menu and the switch below notifies their handlers during the call; the flag makes
  // them return instead of calling the screen and starting another refresh.
  updating_ = true;
  gtk_widget_set_sensitive(parts_.importButton, s.importEnabled);
  using Status = OfflineScreenState::Status;
  // The enclosing list row is hidden rather than the widget inside it, as hiding only the child
  // would leave an empty row behind.
  GtkWidget* progressRow = gtk_widget_get_ancestor(parts_.statusLabel, GTK_TYPE_LIST_BOX_ROW);
  gtk_widget_set_visible(progressRow, s.status != Status::none);
  gtk_widget_set_visible(parts_.statusSpinner, s.status == Status::switching);
  gtk_spinner_set_spinning(GTK_SPINNER(parts_.statusSpinner), s.status == Status::switching);
  setText(parts_.statusLabel, s.statusText);
  // The class is removed in every other status, or a text shown after a failure would keep the
  // warning style.
  if (s.status == Status::failed) {
    gtk_widget_add_css_class(parts_.statusLabel, "warning-text");
  } else {
    gtk_widget_remove_css_class(parts_.statusLabel, "warning-text");
  }
  gtk_widget_set_visible(gtk_widget_get_ancestor(parts_.retry, GTK_TYPE_LIST_BOX_ROW), s.status == Status::failed);
  gtk_widget_set_visible(gtk_widget_get_ancestor(parts_.emptyLibrary, GTK_TYPE_LIST_BOX_ROW), s.emptyLibrary);
  // The parent of the row is the status list itself, hidden when it has no row to show so that it
  // leaves no empty frame or spacing.
  gtk_widget_set_visible(gtk_widget_get_parent(gtk_widget_get_ancestor(parts_.retry, GTK_TYPE_LIST_BOX_ROW)),
                         s.status != Status::none || s.emptyLibrary);
  showRows(s.rows);

  gtk_widget_set_visible(parts_.nowPlaying, s.nowPlaying.has_value());
  if (s.nowPlaying) {
    const OfflineNowPlaying& now = *s.nowPlaying;
    setText(parts_.nowPlayingTitle, now.title);
    gtk_widget_set_visible(gtk_widget_get_ancestor(parts_.playerError, GTK_TYPE_LIST_BOX_ROW), now.error.has_value());
    setText(parts_.playerError, now.error.value_or(""));
    // A transport is present only for the offline queue; it decides which of the two groups of
    // rows below is visible.
    const bool queue = now.transport.has_value();
    // One widget stands for each row: `previous` brings the whole transport row with it, as the
    // play and next buttons sit in the same one.
    for (GtkWidget* w : {parts_.slider, parts_.time, parts_.previous, parts_.repeat, parts_.shuffle}) {
      gtk_widget_set_visible(gtk_widget_get_ancestor(w, GTK_TYPE_LIST_BOX_ROW), queue);
    }
    gtk_widget_set_visible(gtk_widget_get_ancestor(parts_.hint, GTK_TYPE_LIST_BOX_ROW), !queue);
    gtk_widget_set_visible(gtk_widget_get_ancestor(parts_.alternativePause, GTK_TYPE_LIST_BOX_ROW), !queue);
    gtk_widget_set_sensitive(parts_.alternativePause, now.alternativePauseEnabled);
    if (queue) {
      const OfflineTransport& t = *now.transport;
      GtkAdjustment* range = gtk_range_get_adjustment(GTK_RANGE(parts_.slider));
      // Value, lower bound, maximum, a step of 1, a page of 10 and no page size, so the slider can
      // reach the maximum itself. This does not emit "change-value", so it is not taken for a
      // scrub.
      gtk_adjustment_configure(range, t.sliderValue, 0, t.sliderMaximum, 1, 10, 0);
      gtk_widget_set_sensitive(parts_.slider, t.sliderEnabled);
      setText(parts_.time, t.time);
      // The parent is the box holding previous, play and next, so one call enables or disables all
      // three.
      gtk_widget_set_sensitive(gtk_widget_get_parent(parts_.playPause), t.enabled);
      gtk_button_set_label(GTK_BUTTON(parts_.playPause), t.playPause.c_str());
      // Without a repeat index the menu shows no selection, rather than a mode that the player is
      // not in.
      gtk_drop_down_set_selected(GTK_DROP_DOWN(parts_.repeat),
                                 t.repeatIndex ? static_cast<guint>(*t.repeatIndex) : GTK_INVALID_LIST_POSITION);
      gtk_switch_set_active(GTK_SWITCH(parts_.shuffle), t.shuffle);
      // Kept for the handlers: a notification that arrives after updating_ is cleared carries
      // these same values and is dropped. With index 0 shown, a late report of 0 does nothing,
      // while a choice of 2 reaches the screen.
      shownRepeat_ = t.repeatIndex;
      shownShuffle_ = t.shuffle;
      gtk_widget_set_sensitive(parts_.repeat, t.settingsEnabled);
      gtk_widget_set_sensitive(parts_.shuffle, t.settingsEnabled);
    }
  }
  // Cleared only after the last widget is written; from here a change counts as the user's again.
  updating_ = false;
}

}  // namespace harmonova
