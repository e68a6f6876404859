#include "platform/linux/webkit/webkit_gtk_web_view_factory.h"

#include <webkit/webkit.h>

#include <stdexcept>
#include <system_error>

#include "platform/linux/webkit/webkit_gtk_web_view.h"

namespace harmonova {
namespace {

void makePrivateDirectory(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (!error)
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
  // The system's own words for the reason (strerror), so the one line the
  // program ends with says what to fix.
  if (error) {
    throw std::runtime_error("cannot make the web view's directory " + directory.string() + ": " + error.message());
  }
}

// Without its extension a view would show the page with a dead bridge.
void requireExtension(const std::filesystem::path& directory) {
  const std::filesystem::path module = directory / HARMONOVA_WEB_PROCESS_EXTENSION_MODULE;
  std::error_code error;
  if (!std::filesystem::is_regular_file(module, error))
    throw std::runtime_error("the web process extension is missing: " + module.string());
}

struct ExtensionSetup {
  std::string directory;
  std::string handler;
};

}  // namespace

WebKitGtkWebViewFactory::WebKitGtkWebViewFactory(WebKitGtkWebViewOptions options) : options_(std::move(options)) {
  requireExtension(options_.extensionDirectory);
  makePrivateDirectory(options_.dataDirectory);
  makePrivateDirectory(options_.cacheDirectory);
  for (const WebKitGtkWebViewOptions::TrustedCertificate& trusted : options_.trustedCertificates) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(trusted.certificateFile.c_str(), &error);
    if (!certificate) {
      g_error_free(error);
      for (auto& [c, host] : trustedCertificates_) g_object_unref(c);
      throw std::runtime_error("cannot read the trusted certificate " + trusted.certificateFile.string());
    }
    trustedCertificates_.emplace_back(certificate, trusted.host);
  }
  context_ = webkit_web_context_new();
  // Only now, before the first view, does the sandbox take the path.
  webkit_web_context_add_path_to_sandbox(context_, options_.extensionDirectory.c_str(), TRUE);
  persistentSession_ =
      webkit_network_session_new(options_.dataDirectory.c_str(), options_.cacheDirectory.c_str());
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(persistentSession_),
                                               (options_.dataDirectory / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  configureSession(persistentSession_);
}

void WebKitGtkWebViewFactory::configureSession(WebKitNetworkSession* session) const {
  if (!options_.proxyUrl.empty()) {
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(options_.proxyUrl.c_str(), nullptr);
    webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  for (const auto& [certificate, host] : trustedCertificates_)
    webkit_network_session_allow_tls_certificate_for_host(session, certificate, host.c_str());
  // The page saves no files on the machine (a link with "download", a
  // response the view cannot show).
  g_signal_connect(session, "download-started",
                   G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download) { webkit_download_cancel(download); }),
                   nullptr);
}

WebKitGtkWebViewFactory::~WebKitGtkWebViewFactory() {
  g_object_unref(persistentSession_);
  g_object_unref(context_);
  for (auto& [certificate, host] : trustedCertificates_) g_object_unref(certificate);
}

std::unique_ptr<WebView> WebKitGtkWebViewFactory::create(const WebViewConfiguration& configuration,
                                                         WebViewDelegate& delegate) {
  WebKitNetworkSession* session = nullptr;
  if (configuration.persistentDataStore) {
    session = WEBKIT_NETWORK_SESSION(g_object_ref(persistentSession_));
  } else {
    session = webkit_network_session_new_ephemeral();
    configureSession(session);
  }
  // The extension learns the handler's name as it starts in each new web
  // process; the signal comes before every such start.
  auto* setup = new ExtensionSetup{options_.extensionDirectory.string(), configuration.scriptMessageHandler};
  g_signal_connect_data(
      context_, "initialize-web-process-extensions",
      G_CALLBACK(+[](WebKitWebContext* context, ExtensionSetup* s) {
        webkit_web_context_set_web_process_extensions_directory(context, s->directory.c_str());
        webkit_web_context_set_web_process_extensions_initialization_user_data(context,
                                                                               g_variant_new_string(s->handler.c_str()));
      }),
      setup, [](gpointer data, GClosure*) { delete static_cast<ExtensionSetup*>(data); }, GConnectFlags{});
  auto view = std::make_unique<WebKitGtkWebView>(context_, session, configuration, delegate);
  g_object_unref(session);
  return view;
}

}  // namespace harmonova
