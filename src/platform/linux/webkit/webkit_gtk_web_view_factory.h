// WebKitGtkWebViewFactory: makes the program's web view over WebKitGTK 6.0.
//
//   gtk_init();
//   WebKitGtkWebViewFactory factory(loop, {.dataDirectory = supportDir / "WebKit", ...});
//   auto view = factory.create(configuration, shell);
//   gtk_window_set_child(window, static_cast<WebKitGtkWebView&>(*view).widget());
//
// Main loop (the GLib main context's thread) only; GTK must be initialised
// first. The factory sets up one WebKit context and the persistent network
// session at construction: the web process extension is made reachable inside
// WebKit's sandbox before any view exists, which is the only time WebKit takes
// it. Views hold what they use, so they may outlive the factory; each posts
// its callbacks through the factory's MainLoop.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/glib/g_ref.h"
#include "platform/web_view.h"
#include "runtime/main_loop.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _GTlsCertificate GTlsCertificate;

namespace harmonova {

struct WebKitGtkWebViewOptions {
  // The persistent data store: cookies (the session cookie among them),
  // storage and WebKit's own state. Created with mode 0700: the cookie file
  // itself is readable by anyone who can enter the directory.
  std::filesystem::path dataDirectory;
  std::filesystem::path cacheDirectory;
  // The folder holding the web process extension and nothing else.
  std::filesystem::path extensionDirectory;
  // Every request goes through this HTTP proxy ("http://127.0.0.1:8080");
  // empty: the desktop's proxy settings. For tests and the demo.
  std::string proxyUrl;
  // Server certificates (PEM files), each accepted for its host alone, on any
  // port, on top of the system's authorities. For tests and the demo.
  struct TrustedCertificate {
    std::filesystem::path certificateFile;
    std::string host;
  };
  std::vector<TrustedCertificate> trustedCertificates;
};

class WebKitGtkWebViewFactory final : public WebViewFactory {
 public:
  // The views post through `loop`, which must outlive them. Throws
  // std::runtime_error when the extension's folder lacks its module (the
  // message names the file looked for), a directory cannot be made (the
  // message names the directory and the system's reason) or the trusted
  // certificate cannot be read.
  WebKitGtkWebViewFactory(MainLoop& loop, WebKitGtkWebViewOptions options);
  ~WebKitGtkWebViewFactory() override;
  WebKitGtkWebViewFactory(const WebKitGtkWebViewFactory&) = delete;
  WebKitGtkWebViewFactory& operator=(const WebKitGtkWebViewFactory&) = delete;

  // A WebKitGtkWebView. With `persistentDataStore` it uses the factory's
  // persistent session, else an ephemeral one of its own.
  [[nodiscard]] std::unique_ptr<WebView> create(const WebViewConfiguration& configuration,
                                                WebViewDelegate& delegate) override;

 private:
  void configureSession(WebKitNetworkSession* session) const;

  MainLoop& loop_;
  WebKitGtkWebViewOptions options_;
  // Each with its host.
  std::vector<std::pair<GRef<GTlsCertificate>, std::string>> trustedCertificates_;
  GRef<WebKitWebContext> context_;
  GRef<WebKitNetworkSession> persistentSession_;
};

}  // namespace harmonova
