// HarmonovaApp: the application as a GTK application with one window. The
// dark colour scheme is forced and the window's style set (the accent and
// background colours) before the first window exists; the window's content
// is built once, by `buildContent`, the first time the application is
// activated; a later activation (the program started again) presents the
// same window.
//
//   HarmonovaApp app([&](GtkWindow* window) { ...; gtk_window_set_child(window, root); });
//   return app.run(argc, argv);
//
// Main thread only.
#pragma once

#include <functional>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace harmonova {

class HarmonovaApp {
 public:
  explicit HarmonovaApp(std::function<void(GtkWindow*)> buildContent);
  ~HarmonovaApp();
  HarmonovaApp(const HarmonovaApp&) = delete;
  HarmonovaApp& operator=(const HarmonovaApp&) = delete;

  // Runs the application's life cycle on the GLib main context until its
  // window is closed; returns the exit status.
  int run(int argc, char** argv);

  [[nodiscard]] GtkApplication* application() const noexcept { return application_; }
  // The one window; null before the first activation.
  [[nodiscard]] GtkWindow* window() const noexcept { return window_; }

 private:
  GtkApplication* application_;
  GtkWindow* window_ = nullptr;  // owned by the application
  std::function<void(GtkWindow*)> buildContent_;
};

// applyHarmonovaStyle()
//
// The dark colour scheme for the whole application and its style sheet, on
// the default display. Called by HarmonovaApp at start-up; idempotent.
void applyHarmonovaStyle();

}  // namespace harmonova
