// WebKitGtkWebView: the WebView over a WebKitGTK 6.0 view (made by
// WebKitGtkWebViewFactory).
//
// What WebKitGTK does not give directly, and how this view gets it:
// - The frame of a script message: the web process extension defines the
//   page's postMessage in every frame and sends each message with its frame.
// - Whether a person activated a link, and the target frame of a navigation: a
//   new window is WebKit's own new-window action or its "create" signal; the
//   view's own loads, reloads and back or forward load the main frame; a link
//   navigation is an activation only when WebKit marks it as a user gesture
//   and the extension reported a person's activation of that very link, still
//   open (LinkActivations), and only a link of the main frame loads the main
//   frame that way; every other navigation is first
//   decided as a sub-frame's, and when its response shows it is the main
//   frame's, decided again as the main frame's before the response is used
//   (refused there, it fails as a provisional navigation).
// - Navigation ids: WebKit has no navigation object, so loads are followed in
//   the order WebKit reports them; a load of the view's own takes the id its
//   call returned.
// - Media of every frame: the extension pauses and suspends each frame's media
//   elements; muting the view is the backstop for media outside the document.
//
// Main loop only. Every delegate callback and completion is posted through the
// MainLoop the view is given, in order with everything else posted there.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/web_view.h"
#include "runtime/main_loop.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace harmonova {

class WebKitGtkWebView final : public WebView {
 public:
  // Posts every callback and completion through `loop`, which must outlive the
  // view and the completions it still owes. `delegate` must outlive the view.
  // `extensionDirectory` holds the web process extension, which WebKit loads
  // into each web process of `context` started from now on.
  WebKitGtkWebView(MainLoop& loop, WebKitWebContext* context, WebKitNetworkSession* session,
                   const std::filesystem::path& extensionDirectory, const WebViewConfiguration& configuration,
                   WebViewDelegate& delegate);
  ~WebKitGtkWebView() override;
  WebKitGtkWebView(const WebKitGtkWebView&) = delete;
  WebKitGtkWebView& operator=(const WebKitGtkWebView&) = delete;

  NavigationId load(const std::string& url) override;
  NavigationId load(const WebRequest& request) override;
  NavigationId loadHTML(const std::string& html) override;
  void stopLoading() override;
  void evaluateJavaScript(const std::string& script) override;
  [[nodiscard]] std::optional<std::string> currentURL() const override;
  void setAllMediaPlaybackSuspended(bool suspended, std::function<void()> done) override;
  void pauseAllMediaPlayback(std::function<void()> done) override;
  [[nodiscard]] std::shared_ptr<CookieStore> cookieStore() const override;

  // The GTK widget to put into a window. Owned by the view.
  [[nodiscard]] GtkWidget* widget() const;

  // Writes what the view shows as a PNG file; `done(true)` once written,
  // `done(false)` when WebKit could not render it. Posted, exactly once.
  void saveSnapshot(const std::filesystem::path& png, std::function<void(bool)> done);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace harmonova
