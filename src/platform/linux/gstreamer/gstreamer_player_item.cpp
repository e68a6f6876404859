#include "platform/linux/gstreamer/gstreamer_player_item.h"

#include <gio/gio.h>
#include <gst/gst.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/linux/glib/g_ref.h"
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

std::string filterDescription() {
  return std::string("audioconvert ! ") + kVarispeedElementName +
         " name=varispeed ! scaletempo ! audioconvert ! audioresample ! "
         "audio/x-raw,format=F32LE,layout=interleaved,channels=[1,2] ! " +
         kTapFilterElementName + " name=tap ! audioconvert";
}

std::string uriOf(const MediaSource& source) {
  if (source.kind == MediaSource::Kind::https) return source.url;
  gchar* uri = g_filename_to_uri(source.path.c_str(), nullptr, nullptr);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  return out;
}

// What every network source of one item is given; lives as long as the
// signal handler, which lives as long as playbin.
struct SourceSettings {
  GRef<GTlsDatabase> database;
  std::string proxyUrl;
};

void onSourceSetup(GstElement*, GstElement* source, gpointer data) {
  const auto& settings = *static_cast<const SourceSettings*>(data);
  GObjectClass* klass = G_OBJECT_GET_CLASS(source);
  if (g_object_class_find_property(klass, "ssl-strict") != nullptr) g_object_set(source, "ssl-strict", TRUE, nullptr);
  if (settings.database && g_object_class_find_property(klass, "tls-database") != nullptr) {
    g_object_set(source, "tls-database", settings.database.get(), nullptr);
  }
  if (!settings.proxyUrl.empty() && g_object_class_find_property(klass, "proxy") != nullptr) {
    g_object_set(source, "proxy", settings.proxyUrl.c_str(), nullptr);
  }
}

}  // namespace

// An audio stream of the item, in playbin's order of streams; known by identity only.
class GStreamerPlayerItem::Track final : public AudioTrack {};

GStreamerPlayerItem::GStreamerPlayerItem(MainLoop& loop, const GStreamerPlayerOptions& options,
                                         const MediaSource& source)
    : loop_(loop), duration_(kNaN) {
  ensureGStreamer();
  playbin_ = gst_element_factory_make("playbin", nullptr);
  if (playbin_ == nullptr) throw std::runtime_error("GStreamer has no playbin");
  gst_object_ref_sink(playbin_);
  GError* error = nullptr;
  GstElement* filter = gst_parse_bin_from_description(filterDescription().c_str(), TRUE, &error);
  if (filter == nullptr) {
    g_clear_error(&error);
    gst_object_unref(playbin_);
    throw std::runtime_error("cannot build the audio filter");
  }
  varispeed_ = gst_bin_get_by_name(GST_BIN(filter), "varispeed");
  tap_ = gst_bin_get_by_name(GST_BIN(filter), "tap");
  GstElement* sink = options.makeAudioSink ? options.makeAudioSink() : gst_element_factory_make("autoaudiosink", nullptr);
  const std::string uri = uriOf(source);
  g_object_set(playbin_, "uri", uri.c_str(), "flags", kPlaybinFlags, "audio-filter", filter, "audio-sink",
               sink, nullptr);

  auto settings = std::make_unique<SourceSettings>();
  settings->proxyUrl = options.proxyUrl;
  bool trustFailed = false;
  if (options.trustedCertificates) {
    settings->database = GRef<GTlsDatabase>::adopt(g_tls_file_database_new(options.trustedCertificates->c_str(), nullptr));
    trustFailed = !settings->database;
  }
  g_signal_connect_data(playbin_, "source-setup", G_CALLBACK(onSourceSetup), settings.release(),
                        [](gpointer data, GClosure*) { delete static_cast<SourceSettings*>(data); },
                        static_cast<GConnectFlags>(0));

  GstBus* bus = gst_element_get_bus(playbin_);
  busWatch_ = gst_bus_add_watch(bus, reinterpret_cast<GstBusFunc>(&GStreamerPlayerItem::onBusMessage), this);
  gst_object_unref(bus);
  if (trustFailed || uri.empty()) {
    fail();
    return;
  }
  if (gst_element_set_state(playbin_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) fail();
}

GStreamerPlayerItem::~GStreamerPlayerItem() {
  g_source_remove(busWatch_);
  gst_element_set_state(playbin_, GST_STATE_NULL);
  gst_object_unref(tap_);
  gst_object_unref(varispeed_);
  gst_object_unref(playbin_);
  // Pending track loads fail; their tasks resume on a later turn.
  for (auto& waiter : trackWaiters_) waiter(std::nullopt);
}

Subscription GStreamerPlayerItem::observeStatus(std::function<void(PlayerItemStatus)> changed) {
  // The first call, for the status as it is now, comes on a later turn.
  auto first = std::make_shared<std::function<void(PlayerItemStatus)>>(changed);
  Subscription subscription = statusObservers_.add(std::move(changed));
  loop_.post([weak = std::weak_ptr<std::function<void(PlayerItemStatus)>>(first), status = status_] {
    if (auto fn = weak.lock()) (*fn)(status);
  });
  // The subscription's end must stop the first call too.
  return Subscription([first = std::move(first), inner = std::make_shared<Subscription>(std::move(subscription))]() mutable {
    first.reset();
    inner->reset();
  });
}

Subscription GStreamerPlayerItem::observeDidPlayToEnd(std::function<void()> ended) {
  return endObservers_.add(std::move(ended));
}

void GStreamerPlayerItem::setPitchAlgorithm(PitchAlgorithm algorithm) {
  if (algorithm == pitchAlgorithm_) return;
  pitchAlgorithm_ = algorithm;
  g_object_set(varispeed_, "preserve-pitch", algorithm == PitchAlgorithm::spectral, nullptr);
  // The elements read it at the next segment: start one where playback is.
  if (prerolled_ && appliedRate_ != 1 && status_ != PlayerItemStatus::failed) flushAt(position(), true);
}

Task<std::vector<std::shared_ptr<AudioTrack>>> GStreamerPlayerItem::loadAudioTracks() {
  using Outcome = std::optional<std::vector<std::shared_ptr<AudioTrack>>>;
  Outcome outcome = co_await awaitCallback<Outcome>([this](std::function<void(Outcome)> done) {
    if (status_ == PlayerItemStatus::unknown) {
      trackWaiters_.push_back(std::move(done));
      return;
    }
    Outcome now;
    if (status_ == PlayerItemStatus::readyToPlay) now = tracks_;
    loop_.post([done = std::move(done), now = std::move(now)] { done(now); });
  });
  // The item may be gone by now: only the outcome is used.
  if (!outcome) throw std::runtime_error("the audio tracks cannot be loaded");
  co_return std::move(*outcome);
}

void GStreamerPlayerItem::setAudioMix(AudioMix mix) {
  AudioProcessingTapRef tap;
  for (const AudioMixInput& input : mix.inputs) {
    // playbin plays its first audio stream.
    if (!tracks_.empty() && input.track == tracks_.front()) tap = input.tap;
  }
  setTapFilterTap(tap_, tap);
  mix_ = std::move(mix);
  // What already passed the filter (the preroll) has to go through the new tap.
  if (prerolled_ && status_ != PlayerItemStatus::failed) flushAt(position(), true);
}

void GStreamerPlayerItem::setPlayback(double rate) {
  rate_ = rate;
  applyPlayback();
}

void GStreamerPlayerItem::setVolume(double volume) { g_object_set(playbin_, "volume", volume, nullptr); }

double GStreamerPlayerItem::position() const {
  if (pendingSeek_) return *pendingSeek_;
  if (ended_ && std::isfinite(duration_)) return duration_;
  gint64 nanoseconds = 0;
  if (prerolled_ && status_ != PlayerItemStatus::failed &&
      gst_element_query_position(playbin_, GST_FORMAT_TIME, &nanoseconds) && nanoseconds >= 0) {
    lastPosition_ = static_cast<double>(nanoseconds) / GST_SECOND;
  }
  return lastPosition_;
}

void GStreamerPlayerItem::seek(double seconds, bool exact) {
  if (status_ == PlayerItemStatus::failed) return;
  seconds = std::max(0.0, seconds);
  if (!prerolled_) {
    pendingSeek_ = seconds;
    pendingExact_ = exact;
    return;
  }
  flushAt(seconds, exact);
}

bool GStreamerPlayerItem::advancing() const noexcept {
  return status_ == PlayerItemStatus::readyToPlay && rate_ > 0 && playingReached_ && !buffering_ && !seeking_ &&
         !ended_;
}

void GStreamerPlayerItem::setPlayerHooks(std::function<void()> changedHook, std::function<void()> endedHook) {
  playerChanged_ = std::move(changedHook);
  playerEnded_ = std::move(endedHook);
}

int GStreamerPlayerItem::onBusMessage(GstBus*, GstMessage* message, void* self) {
  static_cast<GStreamerPlayerItem*>(self)->handle(message);
  return G_SOURCE_CONTINUE;
}

void GStreamerPlayerItem::handle(GstMessage* message) {
  if (status_ == PlayerItemStatus::failed) return;
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
      fail();
      break;
    case GST_MESSAGE_EOS:
      ended_ = true;
      lastPosition_ = std::isfinite(duration_) ? duration_ : lastPosition_;
      endObservers_.postNotify(loop_);
      if (playerEnded_) playerEnded_();
      changed();
      break;
    case GST_MESSAGE_ASYNC_DONE:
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
      const bool buffering = percent < 100;
      if (buffering != buffering_) {
        buffering_ = buffering;
        applyPlayback();
        changed();
      }
      break;
    }
    case GST_MESSAGE_STATE_CHANGED:
      if (GST_MESSAGE_SRC(message) == GST_OBJECT(playbin_)) {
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
  prerolled_ = true;
  queryDuration();
  gint audioStreams = 0;
  g_object_get(playbin_, "n-audio", &audioStreams, nullptr);
  for (int i = 0; i < audioStreams; ++i) tracks_.push_back(std::make_shared<Track>());
  setStatus(PlayerItemStatus::readyToPlay);
  for (auto& waiter : std::exchange(trackWaiters_, {})) {
    loop_.post([waiter = std::move(waiter), tracks = tracks_] { waiter(tracks); });
  }
  if (pendingSeek_) flushAt(*pendingSeek_, pendingExact_);
  applyPlayback();
  changed();
}

void GStreamerPlayerItem::fail() {
  if (status_ == PlayerItemStatus::failed) return;
  gst_element_set_state(playbin_, GST_STATE_NULL);
  seeking_ = false;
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
  duration_ = gst_element_query_duration(playbin_, GST_FORMAT_TIME, &nanoseconds) && nanoseconds >= 0
                  ? static_cast<double>(nanoseconds) / GST_SECOND
                  : kNaN;
}

void GStreamerPlayerItem::applyPlayback() {
  if (!prerolled_ || status_ == PlayerItemStatus::failed) return;
  const bool play = rate_ > 0 && !buffering_ && !ended_;
  if (rate_ > 0 && rate_ != appliedRate_) {
    appliedRate_ = rate_;
    flushAt(position(), true);
  }
  gst_element_set_state(playbin_, play ? GST_STATE_PLAYING : GST_STATE_PAUSED);
}

void GStreamerPlayerItem::flushAt(double seconds, bool exact) {
  const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | (exact ? GST_SEEK_FLAG_ACCURATE : GST_SEEK_FLAG_KEY_UNIT));
  const auto target = static_cast<gint64>(std::llround(seconds * GST_SECOND));
  if (!gst_element_seek(playbin_, appliedRate_, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, target, GST_SEEK_TYPE_NONE,
                        GST_CLOCK_TIME_NONE)) {
    pendingSeek_.reset();
    return;
  }
  pendingSeek_ = seconds;
  seeking_ = true;
  lastPosition_ = seconds;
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
  status_ = status;
  statusObservers_.postNotify(loop_, status);
}

}  // namespace harmonova
