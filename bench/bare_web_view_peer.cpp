// The start-up benchmark's peer: a bare WebKitGTK view, nothing else, in a
// window of the program's size, on the page the program shows, with a
// persistent network session under the XDG directories as the program's and
// the page's bridge object from a script message handler.
//
//   bare_web_view_peer <url> <proxy> [<host>=<certificate.pem>...]
//
// Runs until SIGTERM or SIGINT.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <csignal>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <url> <proxy> [<host>=<certificate.pem>...]\n", argv[0]);
    return 2;
  }
  gtk_init();
  const std::string data = std::string(g_get_user_data_dir()) + "/bare-web-view";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/bare-web-view";
  g_autoptr(WebKitNetworkSession) session = webkit_network_session_new(data.c_str(), cache.c_str());
  g_autoptr(WebKitNetworkProxySettings) proxy = webkit_network_proxy_settings_new(argv[2], nullptr);
  webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  for (int i = 3; i < argc; ++i) {
    const std::string entry = argv[i];
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    g_autoptr(GTlsCertificate) certificate =
        g_tls_certificate_new_from_file(entry.substr(equals + 1).c_str(), nullptr);
    if (certificate == nullptr) continue;
    webkit_network_session_allow_tls_certificate_for_host(session, certificate, entry.substr(0, equals).c_str());
  }
  // WebKit's own script message handler gives the page its bridge object
  // (the program's comes from its web process extension).
  g_autoptr(WebKitUserContentManager) scripts = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(scripts, "harmonova", nullptr);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "user-content-manager", scripts, nullptr));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_window_present(GTK_WINDOW(window));

  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, loop);
  g_unix_signal_add(SIGINT, quit, loop);
  g_main_loop_run(loop);
  gtk_window_destroy(GTK_WINDOW(window));
  return 0;
}
