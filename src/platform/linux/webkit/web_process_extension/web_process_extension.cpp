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

#include <list>
#include <memory>
#include <string>

#include "platform/linux/glib/g_owned.h"
#include "platform/linux/glib/g_ref.h"
#include "platform/linux/glib/g_weak.h"
#include "platform/linux/glib/owned_user_data.h"

namespace harmonova {
namespace {

// What the view sends at start-up: the handler's name ("" for none).
std::string gHandlerName;
// The extension's own world, made once and kept for the life of the process.
WebKitScriptWorld* gIsolatedWorld = nullptr;

// One frame of a page, held weakly: a frame can go before a function that
// refers to it (a page may keep the postMessage of a removed frame).
struct FrameRef {
  FrameRef(WebKitFrame* f, WebKitWebPage* p) : frame(f), page(p) {}
  GWeak<WebKitFrame> frame;
  GWeak<WebKitWebPage> page;
};

// The frames of each page seen so far, dead ones dropped as they are found.
struct PageFrames {
  std::list<GWeak<WebKitFrame>> frames;
};

PageFrames* framesOf(WebKitWebPage* page) {
  return static_cast<PageFrames*>(g_object_get_data(G_OBJECT(page), "harmonova-frames"));
}

GRef<JSCValue> adopt(JSCValue* value) { return GRef<JSCValue>::adopt(value); }

// Evaluates `script` in the isolated world of `frame`; its value when that is
// a string, else "".
std::string evaluateIsolated(WebKitFrame* frame, const char* script) {
  const GRef<JSCContext> context =
      GRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, gIsolatedWorld));
  const GRef<JSCValue> result = adopt(jsc_context_evaluate(context.get(), script, -1));
  std::string text;
  if (result && jsc_value_is_string(result.get())) {
    const GCharPtr chars(jsc_value_to_string(result.get()));
    text = chars.get();
  }
  jsc_context_clear_exception(context.get());
  return text;
}

// Sends a message to the view from `page`, when it is still there; takes
// `parameters` (floating) either way.
void sendToView(const GWeak<WebKitWebPage>& page, const char* name, GVariant* parameters) {
  g_autoptr(GVariant) owned = g_variant_ref_sink(parameters);
  if (const GRef<WebKitWebPage> alive = page.get())
    webkit_web_page_send_message_to_view(alive.get(), webkit_user_message_new(name, owned), nullptr, nullptr,
                                         nullptr);
}

// window.webkit.messageHandlers.<handler>.postMessage(value)
void postMessage(GPtrArray* arguments, gpointer data) {
  const auto& ref = *static_cast<const FrameRef*>(data);
  const GRef<WebKitFrame> frame = ref.frame.get();
  if (!frame) return;
  GCharPtr json;
  if (arguments->len > 0) json.reset(jsc_value_to_json(static_cast<JSCValue*>(g_ptr_array_index(arguments, 0)), 0));
  // An opaque origin reads "null"; the view takes that as no origin.
  const std::string origin = evaluateIsolated(frame.get(), "location.origin");
  const char* uri = webkit_frame_get_uri(frame.get());
  // A value without a JSON form (undefined, a function) travels as "no body".
  sendToView(ref.page, "harmonova.script",
             g_variant_new("(msbss)", json.get(), webkit_frame_is_main_frame(frame.get()), uri ? uri : "",
                           origin.c_str()));
}

// Tells the view, on a later turn of this process's loop, that the link
// activation in `frame` is over: the event and its default action, which asks
// for the link's navigation, have run by then.
void endActivationLater(WebKitWebPage* page, guint64 frame) {
  struct Ended {
    Ended(WebKitWebPage* p, guint64 f) : page(p), frame(f) {}
    GWeak<WebKitWebPage> page;
    guint64 frame;
  };
  const OwnedUserData ended = ownedUserData(std::make_unique<Ended>(page, frame));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        const auto& e = *static_cast<const Ended*>(data);
        sendToView(e.page, "harmonova.link-ended", g_variant_new("(t)", e.frame));
        return G_SOURCE_REMOVE;
      },
      ended.data, ended.destroy);
}

// Called from the isolated world's link listener, for a person's activation of
// a link only, with the link's absolute URL and its target. The frame's id and
// main-frame flag are WebKit's, never the page's word.
void linkActivated(GPtrArray* arguments, gpointer data) {
  const auto& ref = *static_cast<const FrameRef*>(data);
  if (arguments->len < 2) return;
  const GRef<WebKitFrame> frame = ref.frame.get();
  const GRef<WebKitWebPage> page = ref.page.get();
  if (!frame || !page) return;
  const GCharPtr url(jsc_value_to_string(static_cast<JSCValue*>(g_ptr_array_index(arguments, 0))));
  const GCharPtr target(jsc_value_to_string(static_cast<JSCValue*>(g_ptr_array_index(arguments, 1))));
  const guint64 id = webkit_frame_get_id(frame.get());
  sendToView(ref.page, "harmonova.link",
             g_variant_new("(tbss)", id, webkit_frame_is_main_frame(frame.get()), url.get(), target.get()));
  endActivationLater(page.get(), id);
}

// A function of the page's or the isolated world that acts for `frame`.
GRef<JSCValue> frameFunction(JSCContext* context, const char* name, GCallback callback, WebKitFrame* frame,
                             WebKitWebPage* page) {
  const OwnedUserData ref = ownedUserData(std::make_unique<FrameRef>(frame, page));
  return adopt(jsc_value_new_function_variadic(context, name, callback, ref.data, ref.destroy, G_TYPE_NONE));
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
  const GRef<JSCContext> context = GRef<JSCContext>::adopt(webkit_frame_get_js_context(frame));
  const GRef<JSCValue> window = adopt(jsc_context_get_global_object(context.get()));
  auto object = [&] { return adopt(jsc_value_new_object(context.get(), nullptr, nullptr)); };
  // No "webkit" object exists when WebKit itself registers no handler: this
  // runs before any script of the document.
  const GRef<JSCValue> webkit = object();
  jsc_value_object_set_property(window.get(), "webkit", webkit.get());
  const GRef<JSCValue> handlers = object();
  jsc_value_object_set_property(webkit.get(), "messageHandlers", handlers.get());
  const GRef<JSCValue> handler = object();
  const GRef<JSCValue> post = frameFunction(context.get(), "postMessage", G_CALLBACK(postMessage), frame, page);
  jsc_value_object_set_property(handler.get(), "postMessage", post.get());
  jsc_value_object_set_property(handlers.get(), gHandlerName.c_str(), handler.get());
}

void installFrameScript(WebKitFrame* frame, WebKitWebPage* page) {
  const GRef<JSCContext> context =
      GRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, gIsolatedWorld));
  const GRef<JSCValue> setup = adopt(jsc_context_evaluate(context.get(), kFrameScript, -1));
  const GRef<JSCValue> report = frameFunction(context.get(), "report", G_CALLBACK(linkActivated), frame, page);
  if (setup) {
    const GRef<JSCValue> result =
        adopt(jsc_value_function_call(setup.get(), JSC_TYPE_VALUE, report.get(), G_TYPE_NONE));
  }
  jsc_context_clear_exception(context.get());
}

void windowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!gHandlerName.empty()) installBridge(frame, page);
  installFrameScript(frame, page);
  PageFrames* frames = framesOf(page);
  if (!frames) return;
  for (const GWeak<WebKitFrame>& known : frames->frames)
    if (known.get().get() == frame) return;
  frames->frames.emplace_back(frame);
}

// Runs `script` in the isolated world of every live frame of `page`.
void everyFrame(WebKitWebPage* page, const char* script) {
  PageFrames* frames = framesOf(page);
  if (!frames) return;
  frames->frames.remove_if([](const GWeak<WebKitFrame>& ref) { return !ref.get(); });
  for (const GWeak<WebKitFrame>& ref : frames->frames)
    if (const GRef<WebKitFrame> frame = ref.get()) evaluateIsolated(frame.get(), script);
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
  const OwnedUserData frames = ownedUserData(std::make_unique<PageFrames>());
  g_object_set_data_full(G_OBJECT(page), "harmonova-frames", frames.data, frames.destroy);
  g_signal_connect(page, "user-message-received", G_CALLBACK(userMessageReceived), nullptr);
}

}  // namespace
}  // namespace harmonova

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, GVariant* userData) {
  using namespace harmonova;
  if (userData && g_variant_is_of_type(userData, G_VARIANT_TYPE_STRING))
    gHandlerName = g_variant_get_string(userData, nullptr);
  gIsolatedWorld = webkit_script_world_new_with_name("harmonova");
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}
