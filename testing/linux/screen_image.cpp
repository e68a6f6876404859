/*
 * Copies the X root window into a row-by-row array of 0xRRGGBB values, which the lookups, the
 * colour count and the PNG export then read without contacting the server again. A grab that fails
 * at any step returns an empty image.
 */
#include "testing/linux/screen_image.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>

#include "platform/linux/glib/g_owned.h"
#include "platform/linux/glib/g_ref.h"

namespace harmonova::testing {

ScreenImage ScreenImage::grab() {
  ScreenImage screen;
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) return screen;
  const Window root = DefaultRootWindow(display.get());
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display.get(), root, &attributes) == 0) return screen;
  // XDestroyImage is a macro, so a lambda has to stand in as the deleter. Declared after the
  // display, the image is freed before the connection closes.
  std::unique_ptr<XImage, void (*)(XImage*)> image(
      XGetImage(display.get(), root, 0, 0, static_cast<unsigned>(attributes.width),
                static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap),
      [](XImage* i) { XDestroyImage(i); });
  if (!image) return screen;
  screen.width_ = attributes.width;
  screen.height_ = attributes.height;
  screen.pixels_.resize(static_cast<std::size_t>(screen.width_) * static_cast<std::size_t>(screen.height_));
  for (int y = 0; y < screen.height_; ++y) {
    for (int x = 0; x < screen.width_; ++x) {
      // The mask drops whatever the server leaves above the 24 colour bits, so that exact
      // comparisons work.
      screen.pixels_[static_cast<std::size_t>(y * screen.width_ + x)] =
          static_cast<std::uint32_t>(XGetPixel(image.get(), x, y) & 0xffffff);
    }
  }
  return screen;
}

std::uint32_t ScreenImage::at(int x, int y) const noexcept {
  // Without the check on x, a column past the right edge would read a pixel from the next row.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[static_cast<std::size_t>(y * width_ + x)];
}

int ScreenImage::count(std::uint32_t colour) const noexcept {
  return static_cast<int>(std::count(pixels_.begin(), pixels_.end(), colour));
}

bool ScreenImage::save(const std::filesystem::path& file) const {
  if (pixels_.empty()) return false;
  std::vector<std::uint8_t> rgb;
  rgb.reserve(pixels_.size() * 3);
  for (std::uint32_t p : pixels_) {
    // Splits each pixel into bytes in the order the texture format expects: 0x16241e becomes 16,
    // 24, 1e. Rows have no padding, hence the stride of three times the width.
    rgb.push_back(static_cast<std::uint8_t>(p >> 16));
    rgb.push_back(static_cast<std::uint8_t>(p >> 8));
    rgb.push_back(static_cast<std::uint8_t>(p));
  }
  GOwned<GBytes, g_bytes_unref> bytes(g_bytes_new(rgb.data(), rgb.size()));
  GRef<GdkTexture> texture = GRef<GdkTexture>::adopt(
      gdk_memory_texture_new(width_, height_, GDK_MEMORY_R8G8B8, bytes.get(), static_cast<gsize>(width_) * 3));
  std::filesystem::create_directories(file.parent_path());
  return gdk_texture_save_to_png(texture.get(), file.c_str());
}

// The surface exists once the widget is realised, and it must belong to GDK's X11 backend.
unsigned long xWindowOf(GtkNative* native) { return gdk_x11_surface_get_xid(gtk_native_get_surface(native)); }

}  // namespace harmonova::testing
