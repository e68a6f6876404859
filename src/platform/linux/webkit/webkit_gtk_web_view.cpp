#include "platform/linux/webkit/webkit_gtk_web_view.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

#include "base/url.h"
#include "platform/linux/glib/async_ready.h"
#include "platform/linux/glib/g_owned.h"
#include "platform/linux/glib/g_ref.h"
#include "platform/linux/glib/signal_connections.h"
#include "platform/linux/webkit/link_activations.h"
#include "platform/linux/webkit/webkit_gtk_cookie_store.h"
#include "runtime/weak_handle.h"

namespace harmonova {
namespace {

// How many sub-frame grants are kept while waiting for the response they
// belong to; older ones are stale.
constexpr std::size_t kRememberedNavigations = 16;

// The request of a navigation action, for WebView::load(const WebRequest&).
class GtkWebRequest final : public WebRequest {
 public:
  explicit GtkWebRequest(WebKitURIRequest* request) : request_(GRef<WebKitURIRequest>::retain(request)) {}
  [[nodiscard]] WebKitURIRequest* request() const { return request_.get(); }

 private:
  GRef<WebKitURIRequest> request_;
};

std::optional<std::string> requestUrl(WebKitURIRequest* request) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri || !*uri) return std::nullopt;
  return std::string(uri);
}

// "https://host:port" as location.origin gives it; "null" (opaque) or
// anything else that is no origin gives the empty origin.
SecurityOrigin parseOrigin(const char* text) {
  const std::optional<Url> url = Url::parse(text ? text : "");
  if (!url || url->host().empty()) return {};
  SecurityOrigin origin{url->scheme(), url->host(), 0};
  if (url->port() && *url->port() <= 65535) origin.port = static_cast<std::uint16_t>(*url->port());
  return origin;
}

template <typename T>
void remember(std::deque<T>& list, T entry) {
  list.push_back(std::move(entry));
  if (list.size() > kRememberedNavigations) list.pop_front();
}

// Removes `url` from `list` and reports whether it was there.
bool take(std::deque<std::string>& list, const std::string& url) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == url) {
      list.erase(it);
      return true;
    }
  }
  return false;
}

using FeatureList = GOwned<WebKitFeatureList, webkit_feature_list_unref>;

GRef<WebKitSettings> newSettings(const WebViewConfiguration& configuration) {
  GRef<WebKitSettings> settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(),
                                                           !configuration.mediaPlaysWithoutUserGesture);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), configuration.backForwardGestures);
  // Page media must not publish a desktop media player of its own: the
  // program's is the one.
  const FeatureList features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "MediaSession") == 0)
      webkit_settings_set_feature_enabled(settings.get(), feature, FALSE);
  }
  return settings;
}

}  // namespace

struct WebKitGtkWebView::State {
  State(MainLoop& l, WebViewDelegate& d) : loop(l), delegate(d) {}

  MainLoop& loop;
  WebViewDelegate& delegate;
  GRef<WebKitWebView> view;
  std::shared_ptr<CookieStore> cookies;
  GRef<GCancellable> cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
  std::uint64_t lastId = 0;

  // The view's own loads whose policy decision has not come yet, oldest first.
  struct OwnLoad {
    NavigationId id;
    std::string url;
  };
  std::deque<OwnLoad> ownLoads;
  // An own load the policy allowed: the next provisional start is it.
  std::optional<NavigationId> allowedOwnLoad;

  // The main-frame navigation between its provisional start and its end.
  struct InFlight {
    NavigationId id;
    bool committed = false;
    bool ended = false;
  };
  std::optional<InFlight> inFlight;
  std::optional<std::string> committedUrl;

  // The links a person activated, as the extension reported them.
  LinkActivations activations;
  // URLs the policy allowed as sub-frame navigations, until their response.
  std::deque<std::string> subFrameGrants;

  // Policy decisions that WebKit waits for.
  std::vector<GRef<WebKitPolicyDecision>> undecided;

  // The handlers of the view's and the context's signals; disconnected first
  // when the view goes.
  SignalConnections signals;
  WeakHandleFactory weak;  // last: goes first

  NavigationId freshId() { return NavigationId{++lastId}; }

  // Runs `fn` with the delegate on a later turn, unless the view is gone.
  void toDelegate(std::function<void(WebViewDelegate&)> fn) {
    loop.post([this, alive = weak.handle(), fn = std::move(fn)] {
      if (alive) fn(delegate);
    });
  }

  NavigationId startOwnLoad(std::string url) {
    const NavigationId id = freshId();
    ownLoads.push_back({id, std::move(url)});
    return id;
  }

  std::optional<NavigationId> takeOwnLoad(const std::string& url) {
    for (auto it = ownLoads.begin(); it != ownLoads.end(); ++it) {
      if (it->url == url) {
        const NavigationId id = it->id;
        // Loads asked for before it were replaced without a decision.
        ownLoads.erase(ownLoads.begin(), it + 1);
        return id;
      }
    }
    return std::nullopt;
  }

  // The frame a link navigation loads into when a person activated the link;
  // nothing for every other navigation, a script's click() on a link included.
  std::optional<TargetFrame> activatedLink(WebKitNavigationAction* navigation, const std::optional<std::string>& url) {
    if (!url || webkit_navigation_action_get_navigation_type(navigation) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
      return std::nullopt;
    return activations.take(*url, webkit_navigation_action_is_user_gesture(navigation));
  }

  // Hands `decision` to the delegate with `action`; WebKit waits for it.
  void askDelegate(WebKitPolicyDecision* decision, NavigationAction action,
                   std::optional<NavigationId> ownLoad) {
    undecided.push_back(GRef<WebKitPolicyDecision>::retain(decision));
    auto decide = [this, alive = weak.handle(), decision, ownLoad, target = action.targetFrame,
                   url = action.url.value_or("")](PolicyDecision policy) {
      if (!alive) return;
      auto it = std::find_if(undecided.begin(), undecided.end(),
                             [decision](const GRef<WebKitPolicyDecision>& d) { return d.get() == decision; });
      if (it == undecided.end()) return;  // decided already
      const GRef<WebKitPolicyDecision> taken = std::move(*it);
      undecided.erase(it);
      if (policy == PolicyDecision::allow) {
        if (ownLoad) allowedOwnLoad = ownLoad;
        if (target == TargetFrame::sub) remember(subFrameGrants, url);
        webkit_policy_decision_use(taken.get());
      } else {
        webkit_policy_decision_ignore(taken.get());
      }
    };
    toDelegate([action = std::move(action), decide = std::move(decide)](WebViewDelegate& d) {
      d.decidePolicy(action, decide);
    });
  }

  // A new-window action: reported with no target frame; WebKit never opens
  // the window, whatever the delegate answers.
  void reportNewWindow(WebKitNavigationAction* navigation) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(navigation);
    const std::optional<std::string> url = requestUrl(request);
    const bool link = activatedLink(navigation, url).has_value();
    NavigationAction action{url, TargetFrame::none, link, std::make_shared<GtkWebRequest>(request)};
    toDelegate([action = std::move(action)](WebViewDelegate& d) { d.decidePolicy(action, [](PolicyDecision) {}); });
  }

  void navigationAction(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* navigation =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(navigation);
    const std::optional<std::string> url = requestUrl(request);
    const WebKitNavigationType type = webkit_navigation_action_get_navigation_type(navigation);
    std::optional<NavigationId> ownLoad;
    if (url && type == WEBKIT_NAVIGATION_TYPE_OTHER) ownLoad = takeOwnLoad(*url);
    const std::optional<TargetFrame> link = activatedLink(navigation, url);
    TargetFrame target = TargetFrame::sub;
    if (ownLoad || type == WEBKIT_NAVIGATION_TYPE_RELOAD || type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD)
      target = TargetFrame::main;
    else if (link == TargetFrame::main)
      target = TargetFrame::main;
    askDelegate(decision, {url, target, link.has_value(), std::make_shared<GtkWebRequest>(request)}, ownLoad);
  }

  // A response that turns out to be the main frame's, to a navigation the
  // policy allowed as a sub-frame's: the policy decides again, now for the main
  // frame, before the response is used. True when the delegate was asked.
  bool asksAgainForMainFrame(WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const std::optional<std::string> url = requestUrl(request);
    if (!url || !take(subFrameGrants, *url)) return false;
    askDelegate(decision, {url, TargetFrame::main, false, std::make_shared<GtkWebRequest>(request)}, std::nullopt);
    return true;
  }

  gboolean decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        navigationAction(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        reportNewWindow(
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        if (asksAgainForMainFrame(decision)) return TRUE;
        // What the view cannot show fails the load; WebKit would download it.
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        return FALSE;
    }
    return FALSE;
  }

  void loadChanged(WebKitLoadEvent event) {
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        started();
        break;
      case WEBKIT_LOAD_REDIRECTED:
        break;
      case WEBKIT_LOAD_COMMITTED:
        committed();
        break;
      case WEBKIT_LOAD_FINISHED:
        finished();
        break;
    }
  }

  void started() {
    const NavigationId id = allowedOwnLoad.value_or(freshId());
    allowedOwnLoad.reset();
    inFlight = InFlight{id};
    toDelegate([id](WebViewDelegate& d) { d.didStartProvisionalNavigation(id); });
  }

  void committed() {
    if (const char* uri = webkit_web_view_get_uri(view.get())) committedUrl = uri;
    if (!inFlight) return;
    inFlight->committed = true;
    const NavigationId id = inFlight->id;
    toDelegate([id](WebViewDelegate& d) { d.didCommitNavigation(id); });
  }

  void failed(const GError* error) {
    if (!inFlight || inFlight->ended) return;
    inFlight->ended = true;
    const NavigationFailure failure =
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ? NavigationFailure::cancelled
                                                                                    : NavigationFailure::failed;
    const NavigationId id = inFlight->id;
    if (inFlight->committed)
      toDelegate([id, failure](WebViewDelegate& d) { d.didFailNavigation(id, failure); });
    else
      toDelegate([id, failure](WebViewDelegate& d) { d.didFailProvisionalNavigation(id, failure); });
  }

  void finished() {
    if (inFlight && !inFlight->ended) {
      const NavigationId id = inFlight->id;
      toDelegate([id](WebViewDelegate& d) { d.didFinishNavigation(id); });
    }
    inFlight.reset();
  }

  void terminated() {
    inFlight.reset();
    allowedOwnLoad.reset();
    ownLoads.clear();
    toDelegate([](WebViewDelegate& d) { d.webContentProcessDidTerminate(); });
  }

  // Same-document navigations (fragments, the history API) change the URL
  // without a commit. WebKit also changes it as a provisional load starts (and
  // back after a failure), while it counts as loading: those are not taken.
  void uriChanged() {
    const char* uri = webkit_web_view_get_uri(view.get());
    if (webkit_web_view_is_loading(view.get()) || inFlight || !committedUrl || !uri || !*uri) return;
    committedUrl = uri;
  }

  gboolean userMessage(WebKitUserMessage* message) {
    const char* name = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (g_strcmp0(name, "harmonova.script") == 0) {
      scriptMessage(parameters);
      return TRUE;
    }
    if (g_strcmp0(name, "harmonova.link") == 0) {
      linkActivated(parameters);
      return TRUE;
    }
    if (g_strcmp0(name, "harmonova.link-ended") == 0) {
      linkActivationEnded(parameters);
      return TRUE;
    }
    return FALSE;
  }

  void scriptMessage(GVariant* parameters) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(msbss)"))) return;
    const char* body = nullptr;
    gboolean main = FALSE;
    const char* uri = nullptr;
    const char* origin = nullptr;
    g_variant_get(parameters, "(m&sb&s&s)", &body, &main, &uri, &origin);
    ScriptMessage message;
    if (body) message.body = body;
    message.frame.isMainFrame = main;
    message.frame.origin = parseOrigin(origin);
    if (uri && *uri) message.frame.requestUrl = uri;
    toDelegate([message = std::move(message)](WebViewDelegate& d) { d.didReceiveScriptMessage(message); });
  }

  void linkActivated(GVariant* parameters) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tbss)"))) return;
    guint64 frame = 0;
    gboolean main = FALSE;
    const char* url = nullptr;
    const char* target = nullptr;
    g_variant_get(parameters, "(tb&s&s)", &frame, &main, &url, &target);
    activations.activated({.frame = frame, .mainFrame = main != FALSE, .url = url, .target = target});
  }

  void linkActivationEnded(GVariant* parameters) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) return;
    guint64 frame = 0;
    g_variant_get(parameters, "(t)", &frame);
    activations.ended(frame);
  }

  // Asks the extension to act on the media of every frame; `done` runs once,
  // posted, when it answers, fails or the view goes away.
  void media(const char* action, std::function<void()> done) {
    const AsyncReady ready = asyncReady([&l = loop, done = std::move(done)](GObject* source,
                                                                             GAsyncResult* result) mutable {
      const GRef<WebKitUserMessage> reply = GRef<WebKitUserMessage>::adopt(
          webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
      l.post(std::move(done));
    });
    webkit_web_view_send_message_to_page(view.get(),
                                         webkit_user_message_new("harmonova.media", g_variant_new("(s)", action)),
                                         cancellable.get(), ready.callback, ready.data);
  }

  // The extension learns the handler's name as it starts in each new web
  // process of `context`; the signal comes before every such start, so this
  // is connected before the view exists.
  void setUpExtension(WebKitWebContext* context, std::string extensionDirectory, std::string handler) {
    signals.add<void, WebKitWebContext*>(
        context, "initialize-web-process-extensions",
        [directory = std::move(extensionDirectory), handler = std::move(handler)](WebKitWebContext* c) {
          webkit_web_context_set_web_process_extensions_directory(c, directory.c_str());
          webkit_web_context_set_web_process_extensions_initialization_user_data(
              c, g_variant_new_string(handler.c_str()));
        });
  }

  void connectView();
};

void WebKitGtkWebView::State::connectView() {
  gpointer v = view.get();
  signals.add<void, WebKitWebView*, WebKitLoadEvent>(v, "load-changed",
                                                     [this](WebKitWebView*, WebKitLoadEvent e) { loadChanged(e); });
  signals.add<gboolean, WebKitWebView*, WebKitLoadEvent, char*, GError*>(
      v, "load-failed", [this](WebKitWebView*, WebKitLoadEvent, char*, GError* error) {
        failed(error);
        // Handled: no error page of WebKit's, no more load events for it.
        return TRUE;
      });
  signals.add<gboolean, WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType>(
      v, "decide-policy", [this](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        return decidePolicy(decision, type);
      });
  // window.open(): reported like a new-window action; no window is made.
  signals.add<GtkWidget*, WebKitWebView*, WebKitNavigationAction*>(
      v, "create", [this](WebKitWebView*, WebKitNavigationAction* navigation) -> GtkWidget* {
        reportNewWindow(navigation);
        return nullptr;
      });
  signals.add<void, WebKitWebView*, WebKitWebProcessTerminationReason>(
      v, "web-process-terminated", [this](WebKitWebView*, WebKitWebProcessTerminationReason) { terminated(); });
  signals.add<gboolean, WebKitWebView*, WebKitUserMessage*>(
      v, "user-message-received", [this](WebKitWebView*, WebKitUserMessage* message) { return userMessage(message); });
  signals.add<void, WebKitWebView*, GParamSpec*>(v, "notify::uri", [this](WebKitWebView*, GParamSpec*) { uriChanged(); });
  // alert(), confirm() and prompt() return at once as dismissed; a page that
  // asks before it is left is left.
  signals.add<gboolean, WebKitWebView*, WebKitScriptDialog*>(
      v, "script-dialog", [](WebKitWebView*, WebKitScriptDialog* dialog) -> gboolean {
        if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
          webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return TRUE;
      });
  signals.add<gboolean, WebKitWebView*, WebKitPermissionRequest*>(
      v, "permission-request", [](WebKitWebView*, WebKitPermissionRequest* request) -> gboolean {
        webkit_permission_request_deny(request);
        return TRUE;
      });
}

WebKitGtkWebView::WebKitGtkWebView(MainLoop& loop, WebKitWebContext* context, WebKitNetworkSession* session,
                                   const std::filesystem::path& extensionDirectory,
                                   const WebViewConfiguration& configuration, WebViewDelegate& delegate)
    : state_(std::make_unique<State>(loop, delegate)) {
  state_->cookies = std::make_shared<WebKitGtkCookieStore>(loop, session);
  state_->setUpExtension(context, extensionDirectory.string(), configuration.scriptMessageHandler);
  const GRef<WebKitSettings> settings = newSettings(configuration);
  // WebKit's default lets media start without a gesture only when muted,
  // whatever the settings say.
  const GRef<WebKitWebsitePolicies> policies = GRef<WebKitWebsitePolicies>::adopt(
      webkit_website_policies_new_with_policies("autoplay",
                                                configuration.mediaPlaysWithoutUserGesture
                                                    ? WEBKIT_AUTOPLAY_ALLOW
                                                    : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND,
                                                nullptr));
  state_->view = GRef<WebKitWebView>::adopt(
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session,
                                   "settings", settings.get(), "website-policies", policies.get(), nullptr)));
  const GdkRGBA background{static_cast<float>(configuration.background.red),
                           static_cast<float>(configuration.background.green),
                           static_cast<float>(configuration.background.blue),
                           static_cast<float>(configuration.background.alpha)};
  webkit_web_view_set_background_color(state_->view.get(), &background);
  state_->connectView();
}

WebKitGtkWebView::~WebKitGtkWebView() {
  state_->signals.clear();
  g_cancellable_cancel(state_->cancellable.get());
  // WebKit must not take an undecided navigation for allowed.
  for (const GRef<WebKitPolicyDecision>& decision : state_->undecided) webkit_policy_decision_ignore(decision.get());
  state_->undecided.clear();
  webkit_web_view_stop_loading(state_->view.get());
}

NavigationId WebKitGtkWebView::load(const std::string& url) {
  // The request holds the URL as WebKit writes it (host lower-cased, default
  // port dropped), which is how its policy decision will name it.
  const GRef<WebKitURIRequest> request = GRef<WebKitURIRequest>::adopt(webkit_uri_request_new(url.c_str()));
  const NavigationId id = state_->startOwnLoad(requestUrl(request.get()).value_or(url));
  webkit_web_view_load_request(state_->view.get(), request.get());
  return id;
}

NavigationId WebKitGtkWebView::load(const WebRequest& request) {
  WebKitURIRequest* native = static_cast<const GtkWebRequest&>(request).request();
  const NavigationId id = state_->startOwnLoad(requestUrl(native).value_or(""));
  webkit_web_view_load_request(state_->view.get(), native);
  return id;
}

NavigationId WebKitGtkWebView::loadHTML(const std::string& html) {
  const NavigationId id = state_->startOwnLoad("about:blank");
  webkit_web_view_load_html(state_->view.get(), html.c_str(), nullptr);
  return id;
}

void WebKitGtkWebView::stopLoading() { webkit_web_view_stop_loading(state_->view.get()); }

void WebKitGtkWebView::evaluateJavaScript(const std::string& script) {
  if (!state_->committedUrl) return;
  webkit_web_view_evaluate_javascript(state_->view.get(), script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::optional<std::string> WebKitGtkWebView::currentURL() const { return state_->committedUrl; }

void WebKitGtkWebView::setAllMediaPlaybackSuspended(bool suspended, std::function<void()> done) {
  webkit_web_view_set_is_muted(state_->view.get(), suspended);
  state_->media(suspended ? "suspend" : "resume", std::move(done));
}

void WebKitGtkWebView::pauseAllMediaPlayback(std::function<void()> done) {
  state_->media("pause", std::move(done));
}

std::shared_ptr<CookieStore> WebKitGtkWebView::cookieStore() const { return state_->cookies; }

GtkWidget* WebKitGtkWebView::widget() const { return GTK_WIDGET(state_->view.get()); }

void WebKitGtkWebView::saveSnapshot(const std::filesystem::path& png, std::function<void(bool)> done) {
  const AsyncReady ready = asyncReady([&loop = state_->loop, file = png.string(), done = std::move(done)](
                                          GObject* source, GAsyncResult* result) mutable {
    const GRef<GdkTexture> texture =
        GRef<GdkTexture>::adopt(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
    const bool saved = texture && gdk_texture_save_to_png(texture.get(), file.c_str());
    loop.post([done = std::move(done), saved] { done(saved); });
  });
  webkit_web_view_get_snapshot(state_->view.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               state_->cancellable.get(), ready.callback, ready.data);
}

}  // namespace harmonova
