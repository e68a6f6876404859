/*
 * Turns the shared playback state into page events and the system's now-playing information. Each
 * publish() takes the first path that applies: an expired sleep timer, a room in control, blocked
 * solo playback, or the solo snapshot. The first three return before the solo events are built.
 * The solo path writes position and duration back into the shared state and then builds its events
 * from it. The client intent kept here both decides who may configure effects and supplies the
 * identity fields stamped on transport events.
 */
#include "player/native_snapshots.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "platform/media_time.h"
#include "player/native_media_controls.h"
#include "player/native_rate_control.h"
#include "player/native_room_commands.h"
#include "player/native_room_session.h"

namespace harmonova {

// The observer calls back into this object, so its subscription is the last member declared and
// the first destroyed: it ends while the sink and the client intent that publish() reads still
// exist.
NativeSnapshots::NativeSnapshots(SystemPlayer& systemPlayer, RemoteControls& remoteControls,
                                 NativePlaybackState& playback, const NativeRoomBinding& roomBinding,
                                 NativeRateControl& rate,
                                 const NativeRoomSession& roomSession, NativeMediaControls& mediaControls,
                                 NativeRoomCommands& mediaCommands, NativeAudioEffects& audioEffects)
    : systemPlayer_(systemPlayer),
      remoteControls_(remoteControls),
      playback_(playback),
      roomBinding_(roomBinding),
      rate_(rate),
      roomSession_(roomSession),
      mediaControls_(mediaControls),
      mediaCommands_(mediaCommands),
      audioEffects_(audioEffects) {
  // Runs on later loop turns and ends with the snapshots.
  tick_ = systemPlayer_.addPeriodicTimeObserver(MediaTime::fromSeconds(0.5, 600), [this] { publish(); });
}

void NativeSnapshots::emit(const std::string& name, const Json& detail) const {
  if (emit_) emit_(name, detail);
}

void NativeSnapshots::publish() {
  // Comes before every early return, so the remote controls are refreshed on the room and blocked
  // paths too.
  mediaControls_.refreshRemoteAvailability();
  // The pause changes the very state a snapshot would describe, so this call goes no further.
  if (rate_.expireSleep()) {
    playback_.error = "";
    (void)mediaCommands_.mediaCommand("pause", std::nullopt);
    return;
  }
  if (const NativeRoomTransport* room = roomBinding_.current()) {
    remoteControls_.setNowPlaying(roomSession_.nowPlaying(*room));
    return;
  }
  // No room is in control, yet solo may not play either: the now-playing information is cleared
  // instead of showing the solo track.
  if (roomBinding_.soloBlocked) {
    remoteControls_.setNowPlaying(std::nullopt);
    return;
  }

  const double time = systemPlayer_.currentTime();
  const std::shared_ptr<PlayerItem> item = systemPlayer_.currentItem();
  const double itemDuration = item ? item->duration() : 0;
  const std::optional<SavedTrack>& current = *playback_.current;
  // A duration that is NaN, infinite or 0 counts as unknown. The track's own duration then stands
  // in: an item reporting NaN for a track listed at 215 s gives 215, and without a track 0.
  const bool itemDurationKnown = std::isfinite(itemDuration) && itemDuration > 0;

  // While the player has no finite time, the position last asked for is shown, so a start at 90 s
  // does not appear as 0 in the meantime.
  playback_.playbackPosition = std::isfinite(time) ? std::max(0.0, time) : playback_.requestedPosition;
  playback_.playbackDuration = itemDurationKnown ? itemDuration : current ? current->duration() : 0;

  if (emit_) emit_("effects", effectsStatus());

  const std::optional<SavedTrack> entry = playback_.queue.current();
  // The queue's entry can differ from the track being played, so its index is announced only when
  // the ids agree. The same flag goes out as "queue" in the playback event.
  const bool selection = current && entry && entry->id() == current->id();
  if (selection) {
    Json detail = {{"index", playback_.queue.index()}, {"track", entry->object()}, {"queue", true}};
    // The alias is the id of the catalog reference the current track was asked for by, which lets
    // the page link the two.
    if (playback_.selectionAlias) detail["previousId"] = *playback_.selectionAlias;
    transportEvent("selection", std::move(detail));
  }

  if (!playback_.offlineQueue) {
    const bool applied = rateApplied();
    const PlaybackSettings& settings = rate_.settings();
    Json detail = {
        {"id", current ? current->id() : ""},
        {"state", *playback_.state},
        {"time", *playback_.playbackPosition},
        {"duration", current ? Json(*playback_.playbackDuration) : Json(0)},
        {"error", *playback_.error},
        {"queue", selection},
        {"rate", settings.rate()},
        {"preservesPitch", settings.preservesPitch()},
        {"sleepDeadline", settings.sleepDeadline()},
        {"catalogReferences", 1},
    };
    // The acknowledgement is merged last, so its fields win over equal names above. It is told
    // whether the chosen rate is really in force, not merely configured.
    const std::optional<std::string>& client = clientIntent_.clientID();
    detail.update(rate_.acknowledgement(client ? std::optional<std::string_view>(*client) : std::nullopt,
                                        clientIntent_.requestID(), applied));
    transportEvent("playback", std::move(detail));
  }

  if (current) {
    // The rate here is the player's own at this moment, not the configured one.
    remoteControls_.setNowPlaying(NowPlayingInfo{
        .title = current->title(),
        .artist = current->artist(),
        .playbackDuration = itemDurationKnown ? itemDuration : current->duration(),
        .elapsedPlaybackTime = std::isfinite(time) ? std::max(0.0, time) : 0,
        .playbackRate = systemPlayer_.rate(),
    });
  }
}

// True only when playback is wanted and running, the item is ready, and both speed and pitch
// algorithm are the configured ones.
bool NativeSnapshots::rateApplied() const {
  const PlaybackSettings& settings = rate_.settings();
  if (!playback_.intent.wantsPlay() || systemPlayer_.timeControlStatus() != TimeControlStatus::playing) return false;
  // The player's rate is a float and the setting is wider: 1.1 comes back as about 1.10000002, so
  // equality would fail. The negated comparison also makes a NaN rate count as not applied.
  if (!(std::abs(static_cast<double>(systemPlayer_.rate()) - settings.rate()) < 0.01)) return false;
  const std::shared_ptr<PlayerItem> item = systemPlayer_.currentItem();
  if (!item || item->status() != PlayerItemStatus::readyToPlay) return false;
  return item->pitchAlgorithm() == rate_.pitchAlgorithm();
}

void NativeSnapshots::transportEvent(const std::string& name, Json detail) {
  if (!emit_) return;
  // The event's own fields are laid over the identity fields and win where names coincide.
  Json stamped = clientIntent_.fields();
  stamped.update(detail);
  emit_(name, stamped);
}

Json NativeSnapshots::effectsStatus() const {
  Json status = audioEffects_.status();
  status["catalogReferences"] = 1;
  status["preservesPitch"] = 1;
  status["roomTransport"] = 1;
  // Ties the normalization status to the track it is reported with; the key is empty when there is
  // no track.
  auto normalization = status.find("normalization");
  if (normalization != status.end() && normalization->is_object()) {
    (*normalization)["key"] = playback_.current->has_value() ? (*playback_.current)->id() : "";
  }
  return status;
}

Json NativeSnapshots::capabilities() const {
  Json capabilities = {
      {"catalogReferences", 1}, {"profileExport", 1},    {"effectsSchema", 2}, {"maxEffectsSchema", 3},
      {"independentPitch", 1},  {"preservesPitch", 1},   {"roomTransport", 1},
  };
  capabilities.update(clientIntent_.fields());
  return capabilities;
}

bool NativeSnapshots::acceptClientIntent(std::optional<std::string_view> client, std::optional<std::int64_t> request,
                                         bool handshake) {
  if (client && request) return clientIntent_.accept(*client, *request, handshake);
  return !clientIntent_.clientID().has_value();
}

bool NativeSnapshots::ownsClientIntent(std::string_view client, std::int64_t request) const {
  // Both must match: an older request of the bound client is refused just like another client.
  const std::optional<std::string>& bound = clientIntent_.clientID();
  return bound && *bound == client && clientIntent_.requestID() == request;
}

bool NativeSnapshots::configureEffects(const Json& config, std::int64_t revision, std::string_view client,
                                       std::int64_t request) {
  // Ownership comes first, so a client that has lost the player cannot change its effects.
  if (!ownsClientIntent(client, request)) return false;
  if (!audioEffects_.configure(config, revision, client, request)) return false;
  if (emit_) emit_("effects", effectsStatus());
  return true;
}

}  // namespace harmonova
