// GStreamerPlayerItem: one PlayerItem as one GStreamer `playbin` (audio only,
// software volume, buffering), made by GStreamerSystemPlayer.
//
// Its audio filter is our bin: the varispeed resampler, scaletempo, a
// conversion to 32-bit float with 1 or 2 channels, the "harmonovatap" element
// (the audio mix's tap) and a conversion to whatever the sink takes. The item
// prerolls (PAUSED) as soon as it is made: the first preroll makes it ready,
// an error at any time makes it failed for good, the end of the stream is its
// did-play-to-end. An https source trusts the system's authorities, or only the
// given certificate file, and uses the desktop's proxy, or the given one. An
// item whose pipeline cannot be built (GStreamer does not start, an element is
// missing) is failed from the start; nothing here throws.
//
// Why an item failed goes to the log (platform/linux/glib_log.h): GStreamer's
// error and its debug text, and its warnings (among them an output that fell
// back to a fake sink: no audio device). A URL shows without its query.
//
// Main loop only (the GLib default context: the bus watch dispatches there).
// The player drives it through the internal part below.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/glib/g_ref.h"
#include "platform/linux/glib/g_source_ptr.h"
#include "platform/linux/glib/signal_connections.h"
#include "platform/log.h"
#include "platform/player_item.h"
#include "platform/system_player.h"
#include "runtime/callback_list.h"
#include "runtime/main_loop.h"

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;
typedef struct _GstBus GstBus;

namespace harmonova {

// How the player's items are built.
struct GStreamerPlayerOptions {
  // Makes the audio sink of one item (a new floating element, or one its maker
  // keeps and shares); none: "autoaudiosink".
  std::function<GstElement*()> makeAudioSink = {};
  // When set, https sources trust exactly the authorities in this PEM file
  // instead of the system's.
  std::optional<std::filesystem::path> trustedCertificates = {};
  // When set, network sources go through this HTTP proxy
  // ("http://127.0.0.1:8080") instead of the desktop's.
  std::string proxyUrl = {};
};

class GStreamerPlayerItem final : public PlayerItem {
 public:
  GStreamerPlayerItem(MainLoop& loop, const GStreamerPlayerOptions& options, const MediaSource& source);
  ~GStreamerPlayerItem() override;
  GStreamerPlayerItem(const GStreamerPlayerItem&) = delete;
  GStreamerPlayerItem& operator=(const GStreamerPlayerItem&) = delete;

  // PlayerItem
  [[nodiscard]] PlayerItemStatus status() const override { return status_; }
  Subscription observeStatus(std::function<void(PlayerItemStatus)> changed) override;
  [[nodiscard]] double duration() const override { return duration_; }
  Subscription observeDidPlayToEnd(std::function<void()> ended) override;
  [[nodiscard]] PitchAlgorithm pitchAlgorithm() const override { return pitchAlgorithm_; }
  void setPitchAlgorithm(PitchAlgorithm algorithm) override;
  [[nodiscard]] Task<std::vector<std::shared_ptr<AudioTrack>>> loadAudioTracks() override;
  void setAudioMix(AudioMix mix) override;

  // For the player.
  //
  // Plays at `rate` (above 0) or pauses (0); applied once the item is ready.
  void setPlayback(double rate);
  void setVolume(double volume);
  // Seconds; the pending seek's target while one runs, 0 before anything is known.
  [[nodiscard]] double position() const;
  void seek(double seconds, bool exact);
  // Audio is advancing: playing, not buffering, not seeking, not at the end.
  [[nodiscard]] bool advancing() const noexcept;
  [[nodiscard]] bool ended() const noexcept { return ended_; }
  // Called (on the loop, inside the bus handler) after anything the player's
  // time control status depends on changed, and at the end of the stream.
  void setPlayerHooks(std::function<void()> changed, std::function<void()> ended);

 private:
  class Track;

  // Builds the pipeline; false (the reason logged) when it cannot be built.
  bool build(const GStreamerPlayerOptions& options);
  static gboolean onBusMessage(GstBus* bus, GstMessage* message, gpointer self);
  void handle(GstMessage* message);
  void prerolled();
  void fail();
  void queryDuration();
  void applyPlayback();
  void flushAt(double seconds, bool exact);
  void changed();
  void setStatus(PlayerItemStatus status);
  // Logs an error or a warning message of the pipeline.
  void logMessage(GstMessage* message) const;
  void log(LogLevel level, const std::string& what) const;

  MainLoop& loop_;
  // The source as written, and as a log line may show it (no query).
  std::string uri_;
  std::string shownUri_;
  // All null when the pipeline could not be built.
  GRef<GstElement> playbin_;
  GRef<GstElement> varispeed_;
  GRef<GstElement> tap_;
  GSourcePtr busWatch_;
  SignalConnections signals_;

  PlayerItemStatus status_ = PlayerItemStatus::unknown;
  double duration_;
  PitchAlgorithm pitchAlgorithm_ = PitchAlgorithm::spectral;
  CallbackList<PlayerItemStatus> statusObservers_;
  CallbackList<> endObservers_;
  std::vector<std::shared_ptr<AudioTrack>> tracks_;
  std::vector<std::function<void(std::optional<std::vector<std::shared_ptr<AudioTrack>>>)>> trackWaiters_;
  AudioMix mix_;

  // Playback as asked, and as applied to the pipeline.
  double rate_ = 0;
  double appliedRate_ = 1;
  bool prerolled_ = false;
  bool playingReached_ = false;
  bool buffering_ = false;
  bool ended_ = false;
  // A seek asked for before preroll, or running now.
  std::optional<double> pendingSeek_;
  bool pendingExact_ = true;
  bool seeking_ = false;
  // The position last known (reported, sought to, or the end), for when the
  // pipeline cannot answer; position() refreshes it.
  mutable double lastPosition_ = 0;

  std::function<void()> playerChanged_;
  std::function<void()> playerEnded_;
};

}  // namespace harmonova
