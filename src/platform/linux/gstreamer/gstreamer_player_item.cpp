/*
 * Builds a playbin around our audio filter and turns its bus messages into the item's status,
 * tracks, position and end. build() fills the pipeline members last, the constructor then asks for
 * PAUSED, and handle() does the rest on the bus watch. Rate and seeks asked for earlier are only
 * stored; prerolled() applies them. From then on a change of position, rate, tap or pitch goes
 * through flushAt(), a flushing seek that stays pending until ASYNC_DONE. fail() is final: later
 * messages, seeks and rate changes are ignored.
 */
#include "platform/linux/gstreamer/gstreamer_player_item.h"

#include <gio/gio.h>
#include <gst/gst.h>

#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/glib/g_owned.h"
#include "platform/linux/glib_log.h"
#include "platform/linux/gstreamer/gstreamer_init.h"
#include "platform/linux/gstreamer/gstreamer_tap_filter_element.h"
#include "platform/linux/gstreamer/gstreamer_varispeed_element.h"
#include "runtime/await_callback.h"

namespace harmonova {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// audio + soft-volume + buffering + force-filters: no video or text, the
// volume after our filter, buffering of network streams, and never a silent
// fallback to playing without the filter.
constexpr unsigned kPlaybinFlags = 0x2 | 0x10 | 0x100 | 0x800;

using MessagePtr = GOwned<GstMessage, gst_message_unref>;

// The names "varispeed" and "tap" are how build() finds the two elements again, so they must match
// there. The caps before the tap make the converters ahead of it mix down: a stream of 6 channels
// reaches the tap as 2, a mono one stays at 1.
std::string filterDescription() {
  return std::string("audioconvert ! ") + kVarispeedElementName +
         " name=varispeed ! scaletempo ! audioconvert ! audioresample ! "
         "audio/x-raw,format=F32LE,layout=interleaved,channels=[1,2] ! " +
         kTapFilterElementName + " name=tap ! audioconvert";
}

std::string uriOf(const MediaSource& source) {
  if (source.kind == MediaSource::Kind::https) return source.url;
  // Escapes the path, so a space becomes %20. A relative path gives null, hence the empty string,
  // which build() takes as a failure.
  const GCharPtr uri(g_filename_to_uri(source.path.c_str(), nullptr, nullptr));
  return uri ? uri.get() : "";
}

// The URI as a log line shows it: without user, query or fragment, where a
// signed URL keeps its token.
std::string shownUri(const std::string& uri) {
  if (uri.empty()) return "(no URI)";
  const GOwned<GUri, g_uri_unref> parsed(g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!parsed) return "(a URI that does not parse)";
  // The null arguments are the user info, the query and the fragment. The encoded flag on both
  // calls keeps percent escapes as they were written.
  const GCharPtr shown(g_uri_join(G_URI_FLAGS_ENCODED, g_uri_get_scheme(parsed.get()), nullptr,
                                  g_uri_get_host(parsed.get()), g_uri_get_port(parsed.get()),
                                  g_uri_get_path(parsed.get()), nullptr, nullptr));
  return shown ? shown.get() : "(a URI that does not parse)";
}

std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
  // An empty pattern matches at every place, so the loop would not end. log() passes one when the
  // item has no URI.
  if (from.empty()) return text;
  // The search goes on behind the inserted text, so a replacement that contains the pattern is not
  // replaced again: "a" to "aa" turns "aba" into "aabaa" and stops.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void setUpSource(GstElement* source, GTlsDatabase* database, const std::string& proxyUrl) {
  GObjectClass* klass = G_OBJECT_GET_CLASS(source);
  // Which properties exist depends on the source element playbin picked; a file source has no TLS
  // or proxy ones, and setting an unknown property makes GLib warn. So each is looked up first.
  if (g_object_class_find_property(klass, "ssl-strict") != nullptr) g_object_set(source, "ssl-strict", TRUE, nullptr);
  if (database != nullptr && g_object_class_find_property(klass, "tls-database") != nullptr) {
    g_object_set(source, "tls-database", database, nullptr);
  }
  if (!proxyUrl.empty() && g_object_class_find_property(klass, "proxy") != nullptr) {
    g_object_set(source, "proxy", proxyUrl.c_str(), nullptr);
  }
}

bool isFakeSink(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  // An element that was not made by a factory has none, and counts as a real output.
  return factory != nullptr && std::string_view(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) == "fakesink";
}

}  // namespace

// An audio stream of the item, in playbin's order of streams; known by identity only.
class GStreamerPlayerItem::Track final : public AudioTrack {};

// uri_ is declared before shownUri_, which is computed from it. Failing here notifies nobody, as
// no observer exists yet; observeStatus() reports the status to those who come later.
GStreamerPlayerItem::GStreamerPlayerItem(MainLoop& loop, const GStreamerPlayerOptions& options,
                                         const MediaSource& source)
    : loop_(loop), uri_(uriOf(source)), shownUri_(shownUri(uri_)), duration_(kNaN) {
  if (!build(options)) {
    fail();
    return;
  }
  if (gst_element_set_state(playbin_.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) fail();
}

// The pipeline members are assigned after the last step that can fail. An early return therefore
// leaves them null, which the other methods test before they touch the pipeline.
bool GStreamerPlayerItem::build(const GStreamerPlayerOptions& options) {
  if (uri_.empty()) {
    log(LogLevel::info, "the file's path makes no URI");
    return false;
  }
  try {
    ensureGStreamer();
  } catch (const std::exception& e) {
    log(LogLevel::info, e.what());
    return false;
  }
  GRef<GstElement> playbin = GRef<GstElement>::adopt(gst_element_factory_make("playbin", nullptr));
  if (!playbin) {
    log(LogLevel::info, "GStreamer has no playbin");
    return false;
  }
  GErrorPtr error;
  GRef<GstElement> filter =
      GRef<GstElement>::adopt(gst_parse_bin_from_description(filterDescription().c_str(), TRUE, outParam(error)));
  // A missing element leaves a bin without it, and an error.
  if (!filter || error) {
    log(LogLevel::info,
        std::string("the audio filter cannot be built: ") + (error ? error->message : "no reason given"));
    return false;
  }
  GRef<GstElement> varispeed = GRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(filter.get()), "varispeed"));
  GRef<GstElement> tap = GRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(filter.get()), "tap"));
  // A new floating sink or one its maker keeps: playbin holds its own reference.
  GRef<GstElement> sink = GRef<GstElement>::retain(
      options.makeAudioSink ? options.makeAudioSink() : gst_element_factory_make("autoaudiosink", nullptr));
  if (!varispeed || !tap || !sink) {
    log(LogLevel::info, !sink ? "no audio output element" : "the audio filter lacks its elements");
    return false;
  }
  GRef<GTlsDatabase> database;
  if (options.trustedCertificates) {
    database =
        GRef<GTlsDatabase>::adopt(g_tls_file_database_new(options.trustedCertificates->c_str(), outParam(error)));
    if (!database) {
      log(LogLevel::info,
          std::string("the trusted certificates cannot be read: ") + (error ? error->message : "no reason given"));
      return false;
    }
  }

  g_object_set(playbin.get(), "uri", uri_.c_str(), "flags", kPlaybinFlags, "audio-filter", filter.get(), "audio-sink",
               sink.get(), nullptr);
  // The handler owns a reference to the database and a copy of the proxy, and does not touch the
  // item. Both must outlive build(), because playbin makes its source when it starts.
  signals_.add<void, GstElement*, GstElement*>(
      playbin.get(), "source-setup",
      [database, proxyUrl = options.proxyUrl](GstElement*, GstElement* source) {
        setUpSource(source, database.get(), proxyUrl);
      });
  if (!options.makeAudioSink) {
    // autoaudiosink adds the output it chose (a fake sink when no device
    // opens) on whichever thread brings it up, maybe more than once.
    auto told = std::make_shared<std::atomic<bool>>(false);
    signals_.add<void, GstBin*, GstElement*>(
        sink.get(), "element-added", [shown = shownUri_, told](GstBin*, GstElement* chosen) {
          // exchange() returns the previous value, so when two fake sinks are added, even on two
          // threads, the first reads false and logs while the second reads true and stays quiet.
          if (isFakeSink(chosen) && !told->exchange(true)) {
            writeGLibLog(LogLevel::info, "player item " + shown + ": no audio device opens, it plays to a fake sink");
          }
        });
  }
  const GRef<GstBus> bus = GRef<GstBus>::adopt(gst_element_get_bus(playbin.get()));
  busWatch_.reset(gst_bus_create_watch(bus.get()));
  // The watch gets a plain pointer to the item, which is why the destructor drops the watch before
  // anything else.
  g_source_set_callback(busWatch_.get(), G_SOURCE_FUNC(&GStreamerPlayerItem::onBusMessage), this, nullptr);
  // Messages are dispatched in the context of the thread that makes the item, so it has to be made
  // on the main loop's thread. Null stands for GLib's global default context.
  g_source_attach(busWatch_.get(), g_main_context_get_thread_default());
  playbin_ = std::move(playbin);
  varispeed_ = std::move(varispeed);
  tap_ = std::move(tap);
  return true;
}

GStreamerPlayerItem::~GStreamerPlayerItem() {
  busWatch_.reset();
  // GStreamer requires an element to be in NULL before its last reference goes; this also stops
  // the streaming threads.
  if (playbin_) gst_element_set_state(playbin_.get(), GST_STATE_NULL);
  // Pending track loads fail; their tasks resume on a later turn.
  for (auto& waiter : trackWaiters_) waiter(std::nullopt);
}

Subscription GStreamerPlayerItem::observeStatus(std::function<void(PlayerItemStatus)> changed) {
  // The first call, for the status as it is now, comes on a later turn.
  auto first = std::make_shared<std::function<void(PlayerItemStatus)>>(changed);
  Subscription subscription = statusObservers_.add(std::move(changed));
  // The status is taken now, not when the call runs. An observer added during preroll is told
  // unknown even if the item has become ready by then; the change itself reaches it through
  // statusObservers_.
  loop_.post([weak = std::weak_ptr<std::function<void(PlayerItemStatus)>>(first), status = status_] {
    if (auto fn = weak.lock()) (*fn)(status);
  });
  // The subscription's end must stop the first call too.
  return Subscription([first = std::move(first), inner = std::make_shared<Subscription>(std::move(subscription))]() mutable {
    // This is the only lasting strong reference to the first call's function, so once it is
    // dropped the posted lambda finds nothing to call.
    first.reset();
    inner->reset();
  });
}

Subscription GStreamerPlayerItem::observeDidPlayToEnd(std::function<void()> ended) {
  return endObservers_.add(std::move(ended));
}

void GStreamerPlayerItem::setPitchAlgorithm(PitchAlgorithm algorithm) {
  // Setting the same algorithm again must not cost a flush, which would be heard as a gap.
  if (algorithm == pitchAlgorithm_) return;
  pitchAlgorithm_ = algorithm;
  if (!varispeed_) return;
  g_object_set(varispeed_.get(), "preserve-pitch", algorithm == PitchAlgorithm::spectral, nullptr);
  // The elements read it at the next segment: start one where playback is.
  if (prerolled_ && appliedRate_ != 1 && status_ != PlayerItemStatus::failed) flushAt(position(), true);
}

Task<std::vector<std::shared_ptr<AudioTrack>>> GStreamerPlayerItem::loadAudioTracks() {
  using Outcome = std::optional<std::vector<std::shared_ptr<AudioTrack>>>;
  // While the status is unknown the load waits for prerolled() or fail(). A ready item hands over
  // its tracks, and a failed one hands over nothing, which becomes the exception below.
  Outcome outcome = co_await awaitCallback<Outcome>([this](std::function<void(Outcome)> done) {
    if (status_ == PlayerItemStatus::unknown) {
      trackWaiters_.push_back(std::move(done));
      return;
    }
    Outcome now;
    if (status_ == PlayerItemStatus::readyToPlay) now = tracks_;
    // Posted, not called, so that a load completes on a later turn whether or not the outcome was
    // already known.
    loop_.post([done = std::move(done), now = std::move(now)] { done(now); });
  });
  // The item may be gone by now: only the outcome is used.
  if (!outcome) throw std::runtime_error("the audio tracks cannot be loaded");
  co_return std::move(*outcome);
}

// Inputs are matched by track identity. Without a match, as before preroll when there are no
// tracks yet, the filter is given an empty tap; if several inputs name the first track, the last
// one counts.
void GStreamerPlayerItem::setAudioMix(AudioMix mix) {
  AudioProcessingTapRef tap;
  for (const AudioMixInput& input : mix.inputs) {
    // playbin plays its first audio stream.
    if (!tracks_.empty() && input.track == tracks_.front()) tap = input.tap;
  }
  mix_ = std::move(mix);
  if (!tap_) return;
  setTapFilterTap(tap_.get(), tap);
  // What already passed the filter (the preroll) has to go through the new tap.
  if (prerolled_ && status_ != PlayerItemStatus::failed) flushAt(position(), true);
}

void GStreamerPlayerItem::setPlayback(double rate) {
  rate_ = rate;
  applyPlayback();
}

void GStreamerPlayerItem::setVolume(double volume) {
  if (playbin_) g_object_set(playbin_.get(), "volume", volume, nullptr);
}

double GStreamerPlayerItem::position() const {
  // While a seek waits or runs, the pipeline may still report the old place, so the target comes
  // first. After it come the end, the pipeline's answer and the last known value; 2,500,000,000 ns
  // is returned as 2.5.
  if (pendingSeek_) return *pendingSeek_;
  if (ended_ && std::isfinite(duration_)) return duration_;
  gint64 nanoseconds = 0;
  if (prerolled_ && status_ != PlayerItemStatus::failed &&
      gst_element_query_position(playbin_.get(), GST_FORMAT_TIME, &nanoseconds) && nanoseconds >= 0) {
    lastPosition_ = static_cast<double>(nanoseconds) / GST_SECOND;
  }
  return lastPosition_;
}

void GStreamerPlayerItem::seek(double seconds, bool exact) {
  if (status_ == PlayerItemStatus::failed) return;
  seconds = std::max(0.0, seconds);
  if (!prerolled_) {
    // A second seek before preroll replaces the first; prerolled() carries out the one left here.
    pendingSeek_ = seconds;
    pendingExact_ = exact;
    return;
  }
  flushAt(seconds, exact);
}

bool GStreamerPlayerItem::advancing() const noexcept {
  // rate_ is what was asked for, playingReached_ what the pipeline reported. Both are needed,
  // since the change to PLAYING completes some time after it is requested.
  return status_ == PlayerItemStatus::readyToPlay && rate_ > 0 && playingReached_ && !buffering_ && !seeking_ &&
         !ended_;
}

void GStreamerPlayerItem::setPlayerHooks(std::function<void()> changedHook, std::function<void()> endedHook) {
  playerChanged_ = std::move(changedHook);
  playerEnded_ = std::move(endedHook);
}

gboolean GStreamerPlayerItem::onBusMessage(GstBus*, GstMessage* message, gpointer self) {
  static_cast<GStreamerPlayerItem*>(self)->handle(message);
  return G_SOURCE_CONTINUE;
}

void GStreamerPlayerItem::handle(GstMessage* message) {
  if (status_ == PlayerItemStatus::failed) return;
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
      // Logged before fail(), which can only log the messages still on the bus; this one has
      // already been taken off.
      logMessage(message);
      fail();
      break;
    case GST_MESSAGE_WARNING:
      logMessage(message);
      break;
    case GST_MESSAGE_EOS:
      // Set before the hooks run: the player's end hook pauses through setPlayback() and reads
      // ended() again for its status.
      ended_ = true;
      lastPosition_ = std::isfinite(duration_) ? duration_ : lastPosition_;
      endObservers_.postNotify(loop_);
      if (playerEnded_) playerEnded_();
      changed();
      break;
    case GST_MESSAGE_ASYNC_DONE:
      // The same message closes the first preroll and every flushing seek; prerolled_ tells which
      // of them it is.
      if (!prerolled_) {
        prerolled();
      } else if (seeking_) {
        seeking_ = false;
        pendingSeek_.reset();
        changed();
      }
      break;
    case GST_MESSAGE_DURATION_CHANGED:
      queryDuration();
      break;
    case GST_MESSAGE_BUFFERING: {
      gint percent = 100;
      gst_message_parse_buffering(message, &percent);
      // At 99 percent playback is still held in PAUSED; 100 lets it go on. Repeated messages on
      // the same side of the limit change nothing.
      const bool buffering = percent < 100;
      if (buffering != buffering_) {
        buffering_ = buffering;
        applyPlayback();
        changed();
      }
      break;
    }
    case GST_MESSAGE_STATE_CHANGED:
      // Every element inside playbin posts its own state changes here, and only those of playbin
      // itself speak for the whole pipeline.
      if (GST_MESSAGE_SRC(message) == GST_OBJECT(playbin_.get())) {
        GstState state = GST_STATE_NULL;
        gst_message_parse_state_changed(message, nullptr, &state, nullptr);
        const bool playing = state == GST_STATE_PLAYING;
        if (playing != playingReached_) {
          playingReached_ = playing;
          changed();
        }
      }
      break;
    default:
      break;
  }
}

void GStreamerPlayerItem::prerolled() {
  // Set first, because position(), flushAt() through applyPlayback(), and the mix and pitch
  // setters take the pipeline as usable only from here on.
  prerolled_ = true;
  queryDuration();
  gint audioStreams = 0;
  g_object_get(playbin_.get(), "n-audio", &audioStreams, nullptr);
  for (int i = 0; i < audioStreams; ++i) tracks_.push_back(std::make_shared<Track>());
  setStatus(PlayerItemStatus::readyToPlay);
  // Emptying the list as it is read ensures that each waiter is answered once, and not again by
  // the destructor.
  for (auto& waiter : std::exchange(trackWaiters_, {})) {
    loop_.post([waiter = std::move(waiter), tracks = tracks_] { waiter(tracks); });
  }
  // Comes before playback starts, so that nothing is heard from the beginning. With a seek to 30
  // and rate 1.5 stored, this flushes to 30 at rate 1; applyPlayback() then reads 30 from
  // position() and flushes there again at 1.5.
  if (pendingSeek_) flushAt(*pendingSeek_, pendingExact_);
  applyPlayback();
  changed();
}

void GStreamerPlayerItem::fail() {
  // Keeps a second error from notifying the observers again.
  if (status_ == PlayerItemStatus::failed) return;
  if (playbin_) {
    // Going to NULL flushes the bus: the errors it still holds (of a start
    // that failed inside set_state) are logged first.
    const GRef<GstBus> bus = GRef<GstBus>::adopt(gst_element_get_bus(playbin_.get()));
    while (const MessagePtr message{
        gst_bus_pop_filtered(bus.get(), static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))}) {
      logMessage(message.get());
    }
    gst_element_set_state(playbin_.get(), GST_STATE_NULL);
  }
  seeking_ = false;
  // No ASYNC_DONE is handled after a failure, so a target left here would be reported as the
  // position for good.
  pendingSeek_.reset();
  playingReached_ = false;
  setStatus(PlayerItemStatus::failed);
  for (auto& waiter : std::exchange(trackWaiters_, {})) {
    loop_.post([waiter = std::move(waiter)] { waiter(std::nullopt); });
  }
  changed();
}

void GStreamerPlayerItem::queryDuration() {
  gint64 nanoseconds = -1;
  // A stream that cannot tell its length, such as a live one, gives NaN; the position at its end
  // then stays the last known one.
  duration_ = gst_element_query_duration(playbin_.get(), GST_FORMAT_TIME, &nanoseconds) && nanoseconds >= 0
                  ? static_cast<double>(nanoseconds) / GST_SECOND
                  : kNaN;
}

void GStreamerPlayerItem::applyPlayback() {
  if (!prerolled_ || status_ == PlayerItemStatus::failed) return;
  const bool play = rate_ > 0 && !buffering_ && !ended_;
  // GStreamer takes a rate only as part of a seek, so a new one needs a flush. Pausing leaves
  // appliedRate_ alone: 1.5, 0, 1.5 flushes once. It is set before flushAt(), which reads it and
  // may call back into this method.
  if (rate_ > 0 && rate_ != appliedRate_) {
    appliedRate_ = rate_;
    flushAt(position(), true);
  }
  gst_element_set_state(playbin_.get(), play ? GST_STATE_PLAYING : GST_STATE_PAUSED);
}

void GStreamerPlayerItem::flushAt(double seconds, bool exact) {
  // An exact seek decodes up to the very target; the other may land on a nearby key unit and is
  // quicker.
  const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | (exact ? GST_SEEK_FLAG_ACCURATE : GST_SEEK_FLAG_KEY_UNIT));
  const auto target = static_cast<gint64>(std::llround(seconds * GST_SECOND));
  // The stop type NONE leaves the stream's end as it is. For 12.5 seconds the target is
  // 12,500,000,000 ns.
  if (!gst_element_seek(playbin_.get(), appliedRate_, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, target,
                        GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE)) {
    // A refused seek moves nothing, so position() must go back to asking the pipeline.
    pendingSeek_.reset();
    return;
  }
  pendingSeek_ = seconds;
  seeking_ = true;
  lastPosition_ = seconds;
  // Leaving the end lifts what kept applyPlayback() from playing, so it is run again; with the
  // rate still at 0 the item stays paused at the target.
  if (ended_) {
    ended_ = false;
    applyPlayback();
  }
  changed();
}

void GStreamerPlayerItem::changed() {
  if (playerChanged_) playerChanged_();
}

void GStreamerPlayerItem::setStatus(PlayerItemStatus status) {
  // Stored before the notification is posted, so observers that read status() see the new value.
  status_ = status;
  statusObservers_.postNotify(loop_, status);
}

void GStreamerPlayerItem::logMessage(GstMessage* message) const {
  GErrorPtr error;
  GCharPtr debug;
  const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
  // Each parse function accepts only its own message type, and both return strings the caller has
  // to free.
  if (isError) {
    gst_message_parse_error(message, outParam(error), outParam(debug));
  } else {
    gst_message_parse_warning(message, outParam(error), outParam(debug));
  }
  std::string line =
      std::string(isError ? "cannot play: " : "GStreamer warns: ") + (error ? error->message : "no detail");
  if (debug) line += std::string(" (") + debug.get() + ")";
  log(isError ? LogLevel::info : LogLevel::debug, line);
}

void GStreamerPlayerItem::log(LogLevel level, const std::string& what) const {
  // GStreamer's texts may quote the full URI, so it is replaced in the finished line, not just
  // left out of the prefix.
  writeGLibLog(level, replacedAll("player item " + shownUri_ + ": " + what, uri_, shownUri_));
}

}  // namespace harmonova
