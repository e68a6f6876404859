// The web process side of the view's bridge, loaded by WebKit into every web
// process of the view (never into the program itself).
//
// The page's script messages reach the program through here because WebKit's
// own script messages do not say which frame posted them. In every frame the
// extension defines window.webkit.messageHandlers.<handler>.postMessage and
// sends each posted value to the view with the posting frame's main-frame
// flag, origin and URL, read when the message is posted. It also tells the
// view of each link a person activates, in which frame and with which target
// (WebKit's navigation policy says neither who clicked nor which frame loads),
// and carries out the view's media requests in every frame of the page.
//
// Scripts of the extension run in an isolated world of its own, so the page can
// neither see nor replace them; only postMessage lives in the page's world.
#include <webkit/webkit-web-process-extension.h>

#include <string>
#include <vector>

namespace {

// What the view sends at start-up: the handler's name ("" for none).
std::string gHandlerName;
WebKitScriptWorld* gIsolatedWorld = nullptr;

// One frame of a page, held weakly: a frame can go before a function that
// refers to it (a page may keep the postMessage of a removed frame).
struct FrameRef {
  FrameRef(WebKitFrame* frame, WebKitWebPage* page) {
    g_weak_ref_init(&frameRef, frame);
    g_weak_ref_init(&pageRef, page);
  }
  ~FrameRef() {
    g_weak_ref_clear(&frameRef);
    g_weak_ref_clear(&pageRef);
  }
  FrameRef(const FrameRef&) = delete;
  FrameRef& operator=(const FrameRef&) = delete;
  GWeakRef frameRef;
  GWeakRef pageRef;
};

// The frames of each page seen so far, dead ones dropped as they are found.
struct PageFrames {
  std::vector<GWeakRef*> frames;
};

PageFrames* framesOf(WebKitWebPage* page) {
  return static_cast<PageFrames*>(g_object_get_data(G_OBJECT(page), "harmonova-frames"));
}

void freePageFrames(gpointer data) {
  auto* frames = static_cast<PageFrames*>(data);
  for (GWeakRef* ref : frames->frames) {
    g_weak_ref_clear(ref);
    delete ref;
  }
  delete frames;
}

// Evaluates `script` in the isolated world of `frame`; its value when that is
// a string, else "".
std::string evaluateIsolated(WebKitFrame* frame, const char* script) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, gIsolatedWorld);
  JSCValue* result = jsc_context_evaluate(context, script, -1);
  std::string text;
  if (result && jsc_value_is_string(result)) {
    char* chars = jsc_value_to_string(result);
    text = chars;
    g_free(chars);
  }
  g_clear_object(&result);
  jsc_context_clear_exception(context);
  g_object_unref(context);
  return text;
}

// Sends a message to the view from the page of `ref`, when it is still there;
// takes `parameters` (floating) either way.
void sendToView(FrameRef* ref, const char* name, GVariant* parameters) {
  g_variant_ref_sink(parameters);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&ref->pageRef));
  if (page) {
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr, nullptr, nullptr);
    g_object_unref(page);
  }
  g_variant_unref(parameters);
}

// window.webkit.messageHandlers.<handler>.postMessage(value)
void postMessage(GPtrArray* arguments, gpointer data) {
  auto* ref = static_cast<FrameRef*>(data);
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&ref->frameRef));
  if (!frame) return;
  char* json = nullptr;
  if (arguments->len > 0) json = jsc_value_to_json(static_cast<JSCValue*>(g_ptr_array_index(arguments, 0)), 0);
  // An opaque origin reads "null"; the view takes that as no origin.
  const std::string origin = evaluateIsolated(frame, "location.origin");
  const char* uri = webkit_frame_get_uri(frame);
  // A value without a JSON form (undefined, a function) travels as "no body".
  sendToView(ref, "harmonova.script",
             g_variant_new("(msbss)", json, webkit_frame_is_main_frame(frame), uri ? uri : "", origin.c_str()));
  g_free(json);
  g_object_unref(frame);
}

// Tells the view, on a later turn of this process's loop, that the link
// activation in `frame` is over: the event and its default action, which asks
// for the link's navigation, have run by then.
void endActivationLater(WebKitWebPage* page, guint64 frame) {
  struct Ended {
    GWeakRef page;
    guint64 frame;
  };
  auto* ended = new Ended{{}, frame};
  g_weak_ref_init(&ended->page, page);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* e = static_cast<Ended*>(data);
        g_autoptr(WebKitWebPage) alive = static_cast<WebKitWebPage*>(g_weak_ref_get(&e->page));
        if (alive)
          webkit_web_page_send_message_to_view(
              alive, webkit_user_message_new("harmonova.link-ended", g_variant_new("(t)", e->frame)), nullptr, nullptr,
              nullptr);
        return G_SOURCE_REMOVE;
      },
      ended,
      [](gpointer data) {
        auto* e = static_cast<Ended*>(data);
        g_weak_ref_clear(&e->page);
        delete e;
      });
}

// Called from the isolated world's link listener, for a person's activation of
// a link only, with the link's absolute URL and its target. The frame's id and
// main-frame flag are WebKit's, never the page's word.
void linkActivated(GPtrArray* arguments, gpointer data) {
  auto* ref = static_cast<FrameRef*>(data);
  if (arguments->len < 2) return;
  g_autoptr(WebKitFrame) frame = static_cast<WebKitFrame*>(g_weak_ref_get(&ref->frameRef));
  g_autoptr(WebKitWebPage) page = static_cast<WebKitWebPage*>(g_weak_ref_get(&ref->pageRef));
  if (!frame || !page) return;
  g_autofree char* url = jsc_value_to_string(static_cast<JSCValue*>(g_ptr_array_index(arguments, 0)));
  g_autofree char* target = jsc_value_to_string(static_cast<JSCValue*>(g_ptr_array_index(arguments, 1)));
  const guint64 id = webkit_frame_get_id(frame);
  sendToView(ref, "harmonova.link", g_variant_new("(tbss)", id, webkit_frame_is_main_frame(frame), url, target));
  endActivationLater(page, id);
}

void freeFrameRef(gpointer data) { delete static_cast<FrameRef*>(data); }

JSCValue* frameFunction(JSCContext* context, const char* name, GCallback callback, WebKitFrame* frame,
                        WebKitWebPage* page) {
  return jsc_value_new_function_variadic(context, name, callback, new FrameRef(frame, page), freeFrameRef,
                                         G_TYPE_NONE);
}

// The link listener and the media state of one frame, in the isolated world.
// Only a person's activation of a link is reported (a page's click() or
// dispatched event is not trusted), with the target the link loads into: its
// own or its document's base target. The media listener keeps a suspended page
// from starting playback.
constexpr char kFrameScript[] = R"JS(
(function (report) {
  function onActivation(event) {
    if (!event.isTrusted) return;
    for (const node of event.composedPath()) {
      if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.hasAttribute('href')) {
        const base = document.querySelector('base[target]');
        report(node.href, (node.getAttribute('target') || (base ? base.getAttribute('target') : '') || '').toLowerCase());
        return;
      }
    }
  }
  addEventListener('click', onActivation, true);
  addEventListener('auxclick', onActivation, true);
  window.harmonovaMedia = { suspended: false, resume: new Set() };
  addEventListener('play', function (event) {
    if (window.harmonovaMedia.suspended && event.target instanceof HTMLMediaElement) event.target.pause();
  }, true);
})
)JS";

constexpr char kSuspendScript[] = R"JS(
window.harmonovaMedia.suspended = true;
for (const m of document.querySelectorAll('audio, video')) {
  if (!m.paused) { window.harmonovaMedia.resume.add(m); m.pause(); }
}
)JS";

constexpr char kResumeScript[] = R"JS(
window.harmonovaMedia.suspended = false;
for (const m of window.harmonovaMedia.resume) if (m.isConnected) m.play().catch(() => {});
window.harmonovaMedia.resume.clear();
)JS";

constexpr char kPauseScript[] = R"JS(
for (const m of document.querySelectorAll('audio, video')) m.pause();
window.harmonovaMedia.resume.clear();
)JS";

void installBridge(WebKitFrame* frame, WebKitWebPage* page) {
  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* window = jsc_context_get_global_object(context);
  // No "webkit" object exists when WebKit itself registers no handler: this
  // runs before any script of the document.
  JSCValue* webkit = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_set_property(window, "webkit", webkit);
  JSCValue* handlers = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_set_property(webkit, "messageHandlers", handlers);
  JSCValue* handler = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* post = frameFunction(context, "postMessage", G_CALLBACK(postMessage), frame, page);
  jsc_value_object_set_property(handler, "postMessage", post);
  jsc_value_object_set_property(handlers, gHandlerName.c_str(), handler);
  g_object_unref(post);
  g_object_unref(handler);
  g_object_unref(handlers);
  g_object_unref(webkit);
  g_object_unref(window);
  g_object_unref(context);
}

void installFrameScript(WebKitFrame* frame, WebKitWebPage* page) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, gIsolatedWorld);
  JSCValue* setup = jsc_context_evaluate(context, kFrameScript, -1);
  JSCValue* report = frameFunction(context, "report", G_CALLBACK(linkActivated), frame, page);
  JSCValue* result = jsc_value_function_call(setup, JSC_TYPE_VALUE, report, G_TYPE_NONE);
  g_clear_object(&result);
  g_object_unref(report);
  g_clear_object(&setup);
  jsc_context_clear_exception(context);
  g_object_unref(context);
}

void windowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!gHandlerName.empty()) installBridge(frame, page);
  installFrameScript(frame, page);
  PageFrames* frames = framesOf(page);
  if (!frames) return;
  for (GWeakRef* ref : frames->frames) {
    auto* known = static_cast<WebKitFrame*>(g_weak_ref_get(ref));
    if (known) g_object_unref(known);
    if (known == frame) return;
  }
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, frame);
  frames->frames.push_back(ref);
}

// Runs `script` in the isolated world of every live frame of `page`.
void everyFrame(WebKitWebPage* page, const char* script) {
  PageFrames* frames = framesOf(page);
  if (!frames) return;
  std::vector<GWeakRef*> alive;
  for (GWeakRef* ref : frames->frames) {
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(ref));
    if (!frame) {
      g_weak_ref_clear(ref);
      delete ref;
      continue;
    }
    alive.push_back(ref);
    evaluateIsolated(frame, script);
    g_object_unref(frame);
  }
  frames->frames = std::move(alive);
}

gboolean userMessageReceived(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "harmonova.media") != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  const char* action = "";
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) g_variant_get(parameters, "(&s)", &action);
  if (g_strcmp0(action, "suspend") == 0) everyFrame(page, kSuspendScript);
  if (g_strcmp0(action, "resume") == 0) everyFrame(page, kResumeScript);
  if (g_strcmp0(action, "pause") == 0) everyFrame(page, kPauseScript);
  // The reply tells the view it is done, whatever the action was.
  webkit_user_message_send_reply(message, webkit_user_message_new("harmonova.media", nullptr));
  return TRUE;
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_object_set_data_full(G_OBJECT(page), "harmonova-frames", new PageFrames, freePageFrames);
  g_signal_connect(page, "user-message-received", G_CALLBACK(userMessageReceived), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, GVariant* userData) {
  if (userData && g_variant_is_of_type(userData, G_VARIANT_TYPE_STRING))
    gHandlerName = g_variant_get_string(userData, nullptr);
  gIsolatedWorld = webkit_script_world_new_with_name("harmonova");
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}
