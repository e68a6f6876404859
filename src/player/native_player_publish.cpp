// NativePlayer: snapshots, page events, the now-playing information and client
// intent.
#include <algorithm>
#include <cmath>
#include <utility>

#include "player/native_player.h"

namespace harmonova {

namespace {

constexpr std::string_view kRoomTitle = "Комната Harmonova";

}  // namespace

// Four exits in a fixed order: an expired sleep timer, a room, a blocked solo player, then the
// solo snapshot. Only the last sends page events here; the room and blocked branches touch nothing
// but the now-playing information.
void NativePlayer::publish() {
  refreshRemoteAvailability();
  // The sleep timer's deadline is on the wall clock; whichever of this and
  // the timer's own task comes first pauses, once.
  const double deadline = settings_.sleepDeadline();
  // expireSleep() comes last because it changes state: it runs only once the deadline has passed,
  // and its true result is what lets this call do the pausing. A deadline of 0 means no timer is
  // set.
  if (deadline > 0 && static_cast<double>(platform_.wallClock.nowMilliseconds()) >= deadline &&
      settings_.expireSleep(deadline)) {
    sleepTask_ = {};
    error_ = "";
    (void)mediaCommand("pause", std::nullopt);
    // This pass ends with the old values unread; the page learns of the pause from whatever the
    // command sets off.
    return;
  }
  if (const NativeRoomTransport* room = roomBinding_.current()) {
    publishRoom(*room);
    return;
  }
  if (roomBinding_.soloBlocked) {
    platform_.remoteControls.setNowPlaying(std::nullopt);
    return;
  }

  const double time = player_.currentTime();
  const std::shared_ptr<PlayerItem> item = player_.currentItem();
  const double itemDuration = item ? item->duration() : 0;
  const std::optional<SavedTrack>& current = *current_;
  const bool itemDurationKnown = std::isfinite(itemDuration) && itemDuration > 0;

  // A time that is not finite falls back to the requested position, and one below 0 becomes 0.
  // After play(track, 42) with a time of NaN this gives 42; with -0.2 it gives 0.
  playbackPosition_ = std::isfinite(time) ? std::max(0.0, time) : requestedPosition_;
  playbackDuration_ = itemDurationKnown ? itemDuration : current ? current->duration() : 0;

  if (emit_) emit_("effects", effectsStatus());

  const std::optional<SavedTrack> entry = queue_.current();
  // A queue can stay in place while a track from outside it plays, so the ids must match before
  // the queue's index is reported as the selection.
  const bool selection = current && entry && entry->id() == current->id();
  if (selection) {
    Json detail = {{"index", queue_.index()}, {"track", entry->object()}, {"queue", true}};
    if (selectionAlias_) detail["previousId"] = *selectionAlias_;
    transportEvent("selection", std::move(detail));
  }

  // The offline queue holds back the playback event only; the now-playing information below is
  // still written.
  if (!offlineQueue_) {
    const bool applied = rateApplied();
    Json detail = {
        {"id", current ? current->id() : ""},
        {"state", *state_},
        {"time", *playbackPosition_},
        {"duration", current ? Json(*playbackDuration_) : Json(0)},
        {"error", *error_},
        {"queue", selection},
        {"rate", settings_.rate()},
        {"preservesPitch", settings_.preservesPitch()},
        {"sleepDeadline", settings_.sleepDeadline()},
        {"catalogReferences", 1},
    };
    const std::optional<std::string>& client = clientIntent_.clientID();
    // Merged last, so the acknowledgement's keys would win over equal ones above. Without a bound
    // client it is asked with no client at all.
    detail.update(rateBinding_.acknowledgement(client ? std::optional<std::string_view>(*client) : std::nullopt,
                                               clientIntent_.requestID(), applied));
    transportEvent("playback", std::move(detail));
  }

  if (current) {
    // Differs from the page's snapshot when the time is unknown: elapsed time is then 0, not the
    // requested position.
    platform_.remoteControls.setNowPlaying(NowPlayingInfo{
        .title = current->title(),
        .artist = current->artist(),
        .playbackDuration = itemDurationKnown ? itemDuration : current->duration(),
        .elapsedPlaybackTime = std::isfinite(time) ? std::max(0.0, time) : 0,
        .playbackRate = player_.rate(),
    });
  }
}

void NativePlayer::publishRoom(const NativeRoomTransport& room) {
  // Measured on the loop's uptime, so setting the wall clock does not move the room's position.
  const double sinceSample = std::chrono::duration<double>(platform_.loop.uptime() - roomSampledAt_).count();
  const double drift = room.playing ? std::max(0.0, sinceSample) : 0;
  // A sample at 30 s taken 4 s ago gives 34 while playing and 30 while paused. With a duration of
  // 32 the 34 is cut to 32 below; a duration of 0 sets no limit.
  const double position = room.position + drift;
  platform_.remoteControls.setNowPlaying(NowPlayingInfo{
      .title = room.title.empty() ? std::string(kRoomTitle) : room.title,
      .artist = room.artist,
      .playbackDuration = room.duration,
      .elapsedPlaybackTime = room.duration > 0 ? std::min(position, room.duration) : position,
      .playbackRate = room.playing ? 1.0 : 0.0,
  });
}

// True only when the player is really running as chosen: playing, at the rate, on a ready item
// with the right pitch algorithm. A paused or buffering player therefore leaves a rate change
// pending.
bool NativePlayer::rateApplied() const {
  if (!intent_.wantsPlay() || player_.timeControlStatus() != TimeControlStatus::playing) return false;
  // Written as a negated "less than" so that a NaN difference also counts as not applied.
  if (!(std::abs(static_cast<double>(player_.rate()) - settings_.rate()) < 0.01)) return false;
  const std::shared_ptr<PlayerItem> item = player_.currentItem();
  if (!item || item->status() != PlayerItemStatus::readyToPlay) return false;
  return item->pitchAlgorithm() == pitchAlgorithm();
}

void NativePlayer::transportEvent(const std::string& name, Json detail) {
  if (!emit_) return;
  Json stamped = clientIntent_.fields();
  // The detail is laid over the client's identity, so a key present in both keeps the detail's
  // value.
  stamped.update(detail);
  emit_(name, stamped);
}

Json NativePlayer::effectsStatus() const {
  Json status = audioEffects_.status();
  status["catalogReferences"] = 1;
  status["preservesPitch"] = 1;
  status["roomTransport"] = 1;
  auto normalization = status.find("normalization");
  // The key is added only to an existing normalization object; none is created here.
  if (normalization != status.end() && normalization->is_object()) {
    (*normalization)["key"] = current_->has_value() ? (*current_)->id() : "";
  }
  return status;
}

Json NativePlayer::capabilities() const {
  Json capabilities = {
      {"catalogReferences", 1}, {"profileExport", 1},    {"effectsSchema", 2}, {"maxEffectsSchema", 3},
      {"independentPitch", 1},  {"preservesPitch", 1},   {"roomTransport", 1},
  };
  capabilities.update(clientIntent_.fields());
  return capabilities;
}

bool NativePlayer::acceptClientIntent(std::optional<std::string_view> client, std::optional<std::int64_t> request,
                                      bool handshake) {
  // Half an identity counts as none: it passes only while no client is bound.
  if (client && request) return clientIntent_.accept(*client, *request, handshake);
  return !clientIntent_.clientID().has_value();
}

bool NativePlayer::ownsClientIntent(std::string_view client, std::int64_t request) const {
  const std::optional<std::string>& bound = clientIntent_.clientID();
  // The request must equal the latest accepted one. Once request 5 is accepted, request 4 of the
  // same client no longer owns playback.
  return bound && *bound == client && clientIntent_.requestID() == request;
}

bool NativePlayer::configureEffects(const Json& config, std::int64_t revision, std::string_view client,
                                    std::int64_t request) {
  // Ownership is checked first, so a refused client neither reaches the effects nor causes an
  // event.
  if (!ownsClientIntent(client, request)) return false;
  if (!audioEffects_.configure(config, revision, client, request)) return false;
  if (emit_) emit_("effects", effectsStatus());
  return true;
}

}  // namespace harmonova
