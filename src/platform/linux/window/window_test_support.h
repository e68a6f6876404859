// Test support of this folder's tests: reading and clicking widgets, and the
// window as the screen shows it saved as a PNG file in the test output folder.
// Test thread only; GTK initialised.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <string>

namespace harmonova::window_test {

inline std::string text(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }
inline std::string buttonText(GtkWidget* button) { return gtk_button_get_label(GTK_BUTTON(button)); }
// Shown on screen: visible itself and every widget above it.
inline bool shown(GtkWidget* w) { return gtk_widget_is_visible(w); }
inline void click(GtkWidget* button) { g_signal_emit_by_name(button, "clicked"); }

// The window as the screen shows it, written as `name` in the output folder.
inline void screenshot(GtkWindow* window, const std::string& name) {
  const std::filesystem::path dir = HARMONOVA_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(dir);
  GtkWidget* widget = GTK_WIDGET(window);
  const int w = gtk_widget_get_width(widget);
  const int h = gtk_widget_get_height(widget);
  ASSERT_GT(w, 0);
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, w, h);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  ASSERT_NE(node, nullptr);
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
  GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, &bounds);
  EXPECT_TRUE(gdk_texture_save_to_png(texture, (dir / name).c_str()));
  g_object_unref(texture);
  gsk_render_node_unref(node);
  g_object_unref(paintable);
}

}  // namespace harmonova::window_test
