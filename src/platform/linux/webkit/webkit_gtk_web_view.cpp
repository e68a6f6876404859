#include "platform/linux/webkit/webkit_gtk_web_view.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

#include "base/url.h"
#include "platform/linux/webkit/link_activations.h"
#include "platform/linux/webkit/main_context_post.h"
#include "platform/linux/webkit/webkit_gtk_cookie_store.h"

namespace harmonova {
namespace {

// How many sub-frame grants are kept while waiting for the response they
// belong to; older ones are stale.
constexpr std::size_t kRememberedNavigations = 16;

// The request of a navigation action, for WebView::load(const WebRequest&).
class GtkWebRequest final : public WebRequest {
 public:
  explicit GtkWebRequest(WebKitURIRequest* request) : request_(WEBKIT_URI_REQUEST(g_object_ref(request))) {}
  ~GtkWebRequest() override { g_object_unref(request_); }
  GtkWebRequest(const GtkWebRequest&) = delete;
  GtkWebRequest& operator=(const GtkWebRequest&) = delete;
  [[nodiscard]] WebKitURIRequest* request() const { return request_; }

 private:
  WebKitURIRequest* request_;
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

}  // namespace

struct WebKitGtkWebView::State : std::enable_shared_from_this<State> {
  WebViewDelegate* delegate = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<CookieStore> cookies;
  GCancellable* cancellable = nullptr;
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
  std::vector<WebKitPolicyDecision*> undecided;

  NavigationId freshId() { return NavigationId{++lastId}; }

  // Runs `fn` with the delegate on a later turn, unless the view is gone.
  void toDelegate(std::function<void(WebViewDelegate&)> fn) {
    postToMainContext([weak = weak_from_this(), fn = std::move(fn)] {
      if (auto self = weak.lock()) fn(*self->delegate);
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
    g_object_ref(decision);
    undecided.push_back(decision);
    auto decide = [weak = weak_from_this(), decision, ownLoad, target = action.targetFrame,
                   url = action.url.value_or("")](PolicyDecision policy) {
      auto self = weak.lock();
      if (!self) return;
      auto it = std::find(self->undecided.begin(), self->undecided.end(), decision);
      if (it == self->undecided.end()) return;  // decided already
      self->undecided.erase(it);
      if (policy == PolicyDecision::allow) {
        if (ownLoad) self->allowedOwnLoad = ownLoad;
        if (target == TargetFrame::sub) remember(self->subFrameGrants, url);
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      g_object_unref(decision);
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

  void started() {
    const NavigationId id = allowedOwnLoad.value_or(freshId());
    allowedOwnLoad.reset();
    inFlight = InFlight{id};
    toDelegate([id](WebViewDelegate& d) { d.didStartProvisionalNavigation(id); });
  }

  void committed() {
    if (const char* uri = webkit_web_view_get_uri(view)) committedUrl = uri;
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
    using Done = std::function<void()>;
    webkit_web_view_send_message_to_page(
        view, webkit_user_message_new("harmonova.media", g_variant_new("(s)", action)), cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          WebKitUserMessage* reply =
              webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          g_clear_object(&reply);
          auto* fn = static_cast<Done*>(data);
          postToMainContext(std::move(*fn));
          delete fn;
        },
        new Done(std::move(done)));
  }
};

namespace {

using State = WebKitGtkWebView::State;

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, State* state) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      state->started();
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED:
      state->committed();
      break;
    case WEBKIT_LOAD_FINISHED:
      state->finished();
      break;
  }
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char*, GError* error, State* state) {
  state->failed(error);
  // Handled: no error page of WebKit's, no more load events for it.
  return TRUE;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        State* state) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      state->navigationAction(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      state->reportNewWindow(
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      if (state->asksAgainForMainFrame(decision)) return TRUE;
      // What the view cannot show fails the load; WebKit would download it.
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

// window.open(): reported like a new-window action; no window is made.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* navigation, State* state) {
  state->reportNewWindow(navigation);
  return nullptr;
}

void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, State* state) { state->terminated(); }

gboolean onUserMessage(WebKitWebView*, WebKitUserMessage* message, State* state) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, "harmonova.script") == 0) {
    state->scriptMessage(webkit_user_message_get_parameters(message));
    return TRUE;
  }
  if (g_strcmp0(name, "harmonova.link") == 0) {
    state->linkActivated(webkit_user_message_get_parameters(message));
    return TRUE;
  }
  if (g_strcmp0(name, "harmonova.link-ended") == 0) {
    state->linkActivationEnded(webkit_user_message_get_parameters(message));
    return TRUE;
  }
  return FALSE;
}

// Same-document navigations (fragments, the history API) change the URL
// without a commit. WebKit also changes it as a provisional load starts (and
// back after a failure), while it counts as loading: those are not taken.
void onUriChanged(WebKitWebView* view, GParamSpec*, State* state) {
  const char* uri = webkit_web_view_get_uri(view);
  if (webkit_web_view_is_loading(view) || state->inFlight || !state->committedUrl || !uri || !*uri) return;
  state->committedUrl = uri;
}

// alert(), confirm() and prompt() return at once as dismissed; a page that
// asks before it is left is left.
gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, State*) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return TRUE;
}

gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, State*) {
  webkit_permission_request_deny(request);
  return TRUE;
}

WebKitSettings* newSettings(const WebViewConfiguration& configuration) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, !configuration.mediaPlaysWithoutUserGesture);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, configuration.backForwardGestures);
  // Page media must not publish a desktop media player of its own: the
  // program's is the one.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "MediaSession") == 0)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
  return settings;
}

}  // namespace

WebKitGtkWebView::WebKitGtkWebView(WebKitWebContext* context, WebKitNetworkSession* session,
                                   const WebViewConfiguration& configuration, WebViewDelegate& delegate)
    : state_(std::make_shared<State>()) {
  state_->delegate = &delegate;
  state_->cookies = std::make_shared<WebKitGtkCookieStore>(session);
  state_->cancellable = g_cancellable_new();
  WebKitSettings* settings = newSettings(configuration);
  // WebKit's default lets media start without a gesture only when muted,
  // whatever the settings say.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
      "autoplay",
      configuration.mediaPlaysWithoutUserGesture ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND,
      nullptr);
  state_->view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                                "network-session", session, "settings", settings,
                                                                "website-policies", policies, nullptr)));
  g_object_unref(policies);
  g_object_unref(settings);
  const GdkRGBA background{static_cast<float>(configuration.background.red),
                           static_cast<float>(configuration.background.green),
                           static_cast<float>(configuration.background.blue),
                           static_cast<float>(configuration.background.alpha)};
  webkit_web_view_set_background_color(state_->view, &background);
  State* state = state_.get();
  g_signal_connect(state_->view, "load-changed", G_CALLBACK(onLoadChanged), state);
  g_signal_connect(state_->view, "load-failed", G_CALLBACK(onLoadFailed), state);
  g_signal_connect(state_->view, "decide-policy", G_CALLBACK(onDecidePolicy), state);
  g_signal_connect(state_->view, "create", G_CALLBACK(onCreate), state);
  g_signal_connect(state_->view, "web-process-terminated", G_CALLBACK(onTerminated), state);
  g_signal_connect(state_->view, "user-message-received", G_CALLBACK(onUserMessage), state);
  g_signal_connect(state_->view, "notify::uri", G_CALLBACK(onUriChanged), state);
  g_signal_connect(state_->view, "script-dialog", G_CALLBACK(onScriptDialog), state);
  g_signal_connect(state_->view, "permission-request", G_CALLBACK(onPermissionRequest), state);
}

WebKitGtkWebView::~WebKitGtkWebView() {
  g_signal_handlers_disconnect_by_data(state_->view, state_.get());
  g_cancellable_cancel(state_->cancellable);
  // WebKit must not take an undecided navigation for allowed.
  for (WebKitPolicyDecision* decision : state_->undecided) {
    webkit_policy_decision_ignore(decision);
    g_object_unref(decision);
  }
  state_->undecided.clear();
  webkit_web_view_stop_loading(state_->view);
  g_object_unref(state_->cancellable);
  g_object_unref(state_->view);
}

NavigationId WebKitGtkWebView::load(const std::string& url) {
  // The request holds the URL as WebKit writes it (host lower-cased, default
  // port dropped), which is how its policy decision will name it.
  WebKitURIRequest* request = webkit_uri_request_new(url.c_str());
  const NavigationId id = state_->startOwnLoad(requestUrl(request).value_or(url));
  webkit_web_view_load_request(state_->view, request);
  g_object_unref(request);
  return id;
}

NavigationId WebKitGtkWebView::load(const WebRequest& request) {
  WebKitURIRequest* native = static_cast<const GtkWebRequest&>(request).request();
  const NavigationId id = state_->startOwnLoad(requestUrl(native).value_or(""));
  webkit_web_view_load_request(state_->view, native);
  return id;
}

NavigationId WebKitGtkWebView::loadHTML(const std::string& html) {
  const NavigationId id = state_->startOwnLoad("about:blank");
  webkit_web_view_load_html(state_->view, html.c_str(), nullptr);
  return id;
}

void WebKitGtkWebView::stopLoading() { webkit_web_view_stop_loading(state_->view); }

void WebKitGtkWebView::evaluateJavaScript(const std::string& script) {
  if (!state_->committedUrl) return;
  webkit_web_view_evaluate_javascript(state_->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

std::optional<std::string> WebKitGtkWebView::currentURL() const { return state_->committedUrl; }

void WebKitGtkWebView::setAllMediaPlaybackSuspended(bool suspended, std::function<void()> done) {
  webkit_web_view_set_is_muted(state_->view, suspended);
  state_->media(suspended ? "suspend" : "resume", std::move(done));
}

void WebKitGtkWebView::pauseAllMediaPlayback(std::function<void()> done) {
  state_->media("pause", std::move(done));
}

std::shared_ptr<CookieStore> WebKitGtkWebView::cookieStore() const { return state_->cookies; }

GtkWidget* WebKitGtkWebView::widget() const { return GTK_WIDGET(state_->view); }

void WebKitGtkWebView::saveSnapshot(const std::filesystem::path& png, std::function<void(bool)> done) {
  struct Job {
    std::string file;
    std::function<void(bool)> done;
  };
  webkit_web_view_get_snapshot(
      state_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, state_->cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* job = static_cast<Job*>(data);
        GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        const bool saved = texture && gdk_texture_save_to_png(texture, job->file.c_str());
        g_clear_object(&texture);
        postToMainContext([done = std::move(job->done), saved] { done(saved); });
        delete job;
      },
      new Job{png.string(), std::move(done)});
}

}  // namespace harmonova
