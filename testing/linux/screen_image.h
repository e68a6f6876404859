// ScreenImage: the test's X server as a person sees it, for tests of whole
// programs that look at the screen from outside (another process's window),
// and the X window of a GTK window, for input events aimed at it (xdotool).
// Kept apart from the tests themselves: Xlib's macros (None, Bool, Success)
// clash with GoogleTest and cpp-httplib.
//
//   ScreenImage screen = ScreenImage::grab();
//   if (screen.at(x, y) == 0x16241e) screen.save(dir / "shown.png");
//
// Test thread only; the X server is the one $DISPLAY names (testing/headless).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

typedef struct _GtkNative GtkNative;

namespace harmonova::testing {

class ScreenImage {
 public:
  // The whole screen now; empty (0 x 0) when there is no X server.
  [[nodiscard]] static ScreenImage grab();

  [[nodiscard]] int width() const noexcept { return width_; }
  [[nodiscard]] int height() const noexcept { return height_; }
  // The colour at (x, y) as 0xRRGGBB; 0 outside the screen.
  [[nodiscard]] std::uint32_t at(int x, int y) const noexcept;
  // How many pixels have exactly `colour`.
  [[nodiscard]] int count(std::uint32_t colour) const noexcept;
  // Writes the image as a PNG file; false when it cannot.
  bool save(const std::filesystem::path& file) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

// The X window id of a realised GTK window (or other native widget).
[[nodiscard]] unsigned long xWindowOf(GtkNative* native);

}  // namespace harmonova::testing
