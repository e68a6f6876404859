// RootScreenView: the window's content: the background, then either the
// offline screen or the page (the web view) with the loading overlay and the
// opaque load-error view ("Повторить", "Сохранённая музыка") over it.
//
// The web view stays in the window for the life of the view and is only
// hidden while the offline screen replaces it, so the page is never reloaded
// or disturbed by a change of layers.
//
// Main loop only; GTK initialised.
#pragma once

#include <functional>

#include "platform/linux/glib/g_ref.h"
#include "platform/linux/glib/signal_connections.h"
#include "screens/root_screen.h"

typedef struct _GtkWidget GtkWidget;

namespace harmonova {

struct RootScreenActions {
  // "Повторить" and "Сохранённая музыка" of the load-error view.
  std::function<void()> reload;
  std::function<void()> enterOffline;
};

class RootScreenView {
 public:
  // `page` (the web view's widget) and `offlineScreen` are put into the view,
  // which holds them from then on.
  RootScreenView(GtkWidget* page, GtkWidget* offlineScreen, RootScreenActions actions);
  ~RootScreenView();
  RootScreenView(const RootScreenView&) = delete;
  RootScreenView& operator=(const RootScreenView&) = delete;

  [[nodiscard]] GtkWidget* widget() const noexcept { return root_.get(); }
  void show(const RootScreenState& state);

  struct Parts {
    GtkWidget* page;
    GtkWidget* offlineScreen;
    GtkWidget* loadingOverlay;
    GtkWidget* loadingLabel;
    GtkWidget* loadErrorView;
    GtkWidget* loadErrorText;
    GtkWidget* retry;
    GtkWidget* savedMusic;
  };
  [[nodiscard]] const Parts& parts() const noexcept { return parts_; }

 private:
  GRef<GtkWidget> root_;
  Parts parts_{};
  RootScreenActions actions_;
  SignalConnections connections_;
};

}  // namespace harmonova
