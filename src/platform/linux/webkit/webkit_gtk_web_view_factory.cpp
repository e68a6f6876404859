/*
 * Prepares everything a web view needs before one exists, then hands out views that share it.
 * Construction checks the extension module, makes the two directories, reads the certificates, and
 * only then creates the WebKit context and the persistent session. Each session, persistent or
 * ephemeral, goes through the same configuration step before a view gets it, so proxy,
 * certificates and the download ban hold for both kinds.
 */
#include "platform/linux/webkit/webkit_gtk_web_view_factory.h"

#include <webkit/webkit.h>

#include <stdexcept>
#include <system_error>

#include "platform/linux/glib/g_owned.h"
#include "platform/linux/webkit/webkit_gtk_web_view.h"

namespace harmonova {
namespace {

// Sets the mode on a directory that already exists too, since creating it again is no error. Only
// the last path component becomes 0700; parents made on the way keep the default mode.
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
  // A path that cannot be examined also yields false here, so it ends in the same message as an
  // absent file.
  if (!std::filesystem::is_regular_file(module, error))
    throw std::runtime_error("the web process extension is missing: " + module.string());
}

}  // namespace

WebKitGtkWebViewFactory::WebKitGtkWebViewFactory(MainLoop& loop, WebKitGtkWebViewOptions options)
    : loop_(loop), options_(std::move(options)) {
  // Checked before the directories are made, so a wrong extension folder leaves nothing behind on
  // disk.
  requireExtension(options_.extensionDirectory);
  makePrivateDirectory(options_.dataDirectory);
  makePrivateDirectory(options_.cacheDirectory);
  for (const WebKitGtkWebViewOptions::TrustedCertificate& trusted : options_.trustedCertificates) {
    GErrorPtr error;
    GRef<GTlsCertificate> certificate = GRef<GTlsCertificate>::adopt(
        g_tls_certificate_new_from_file(trusted.certificateFile.c_str(), outParam(error)));
    if (!certificate)
      throw std::runtime_error("cannot read the trusted certificate " + trusted.certificateFile.string());
    // Must be filled before configureSession runs below, which reads this list.
    trustedCertificates_.emplace_back(std::move(certificate), trusted.host);
  }
  context_ = GRef<WebKitWebContext>::adopt(webkit_web_context_new());
  // Only now, before the first view, does the sandbox take the path.
  webkit_web_context_add_path_to_sandbox(context_.get(), options_.extensionDirectory.c_str(), TRUE);
  persistentSession_ = GRef<WebKitNetworkSession>::adopt(
      webkit_network_session_new(options_.dataDirectory.c_str(), options_.cacheDirectory.c_str()));
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(persistentSession_.get()),
                                               (options_.dataDirectory / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // Done once here and not in create(), which would connect the download handler again for every
  // persistent view.
  configureSession(persistentSession_.get());
}

void WebKitGtkWebViewFactory::configureSession(WebKitNetworkSession* session) const {
  if (!options_.proxyUrl.empty()) {
    // The null list names no hosts to bypass the proxy.
    g_autoptr(WebKitNetworkProxySettings) proxy = webkit_network_proxy_settings_new(options_.proxyUrl.c_str(), nullptr);
    webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  }
  // WebKit keeps these exceptions per session, so each new session needs them again.
  for (const auto& [certificate, host] : trustedCertificates_)
    webkit_network_session_allow_tls_certificate_for_host(session, certificate.get(), host.c_str());
  // The page saves no files on the machine (a link with "download", a
  // response the view cannot show).
  g_signal_connect(session, "download-started",
                   G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download) { webkit_download_cancel(download); }),
                   nullptr);
}

WebKitGtkWebViewFactory::~WebKitGtkWebViewFactory() = default;

std::unique_ptr<WebView> WebKitGtkWebViewFactory::create(const WebViewConfiguration& configuration,
                                                         WebViewDelegate& delegate) {
  GRef<WebKitNetworkSession> session = persistentSession_;
  if (!configuration.persistentDataStore) {
    // A fresh session per call: two such views share no cookies or storage with each other or with
    // the persistent one.
    session = GRef<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
    configureSession(session.get());
  }
  return std::make_unique<WebKitGtkWebView>(loop_, context_.get(), session.get(), options_.extensionDirectory,
                                            configuration, delegate);
}

}  // namespace harmonova
