// Test support of this folder's tests: reading and clicking widgets, the
// saved tracks the offline screen shows, and the window as the screen shows it
// saved as a PNG file in the test output folder.
// Test thread only; GTK initialised.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "app/window/offline_screen_view.h"
#include "platform/linux/glib/g_ref.h"
#include "policy/saved_track.h"
#include "screens/screens_test_tracks.h"

namespace harmonova::window_test {

inline std::string text(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }
inline std::string buttonText(GtkWidget* button) { return gtk_button_get_label(GTK_BUTTON(button)); }
// Shown on screen: visible itself and every widget above it.
inline bool shown(GtkWidget* w) { return gtk_widget_is_visible(w); }
inline void click(GtkWidget* button) { g_signal_emit_by_name(button, "clicked"); }

// Three saved tracks, each with its own title and artist.
inline std::vector<SavedTrack> threeTracks() {
  return {savedTrack(1, "Первый", "Альфа"), savedTrack(2, "Второй", "Бета"), savedTrack(3, "Третий", "Гамма")};
}

// The three rows of threeTracks(), in order, the second one playing.
inline void expectThreeTracksSecondPlaying(const std::vector<OfflineScreenView::Row>& rows) {
  ASSERT_EQ(rows.size(), 3u);
  const char* titles[] = {"Первый", "Второй", "Третий"};
  const char* artists[] = {"Альфа", "Бета", "Гамма"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(text(rows[i].title), titles[i]);
    EXPECT_EQ(text(rows[i].artist), artists[i]);
    EXPECT_EQ(buttonText(rows[i].remove), "Удалить");
    EXPECT_STREQ(gtk_image_get_icon_name(GTK_IMAGE(rows[i].icon)),
                 i == 1 ? "audio-volume-high-symbolic" : "audio-x-generic-symbolic");
  }
}

// The window as the screen shows it, written as `name` in the output folder.
inline void screenshot(GtkWindow* window, const std::string& name) {
  const std::filesystem::path dir = HARMONOVA_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(dir);
  GtkWidget* widget = GTK_WIDGET(window);
  // A loaded machine may not have laid the window out and drawn it yet: give
  // it up to 10 s to have a size and something to render.
  const GRef<GdkPaintable> paintable = GRef<GdkPaintable>::adopt(gtk_widget_paintable_new(widget));
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  GskRenderNode* node = nullptr;
  int w = 0;
  int h = 0;
  while (g_get_monotonic_time() < deadline) {
    w = gtk_widget_get_width(widget);
    h = gtk_widget_get_height(widget);
    if (w > 0) {
      GtkSnapshot* snapshot = gtk_snapshot_new();
      gdk_paintable_snapshot(paintable.get(), snapshot, w, h);
      node = gtk_snapshot_free_to_node(snapshot);
      if (node) break;
    }
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  ASSERT_GT(w, 0);
  ASSERT_NE(node, nullptr);
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
  GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, &bounds);
  EXPECT_TRUE(gdk_texture_save_to_png(texture, (dir / name).c_str()));
  g_object_unref(texture);
  gsk_render_node_unref(node);
}

}  // namespace harmonova::window_test
