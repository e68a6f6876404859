// NativeSnapshots: the player's snapshots and page events, the now-playing
// information and the client intent (which page client and request own the
// playback commands).
//
// publish() recomputes the whole snapshot from the playback state on every
// call: on the system player's 0.5-second tick (from construction on) and
// after nearly every operation. Solo it sends "effects", "selection" (when the
// queue's current entry is the current track) and "playback" (unless the
// offline queue plays), stamped with the bound client's identity fields, and
// sets the now-playing information; while a room owns playback it sets only
// the room's now-playing information. Events go to the sink set with
// setEmit(); while none is set they are dropped.
//
// Main loop only. The services and parts given to it must outlive it; none of
// them is called while it is built except `systemPlayer` (its observer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/event_sink.h"
#include "base/json.h"
#include "effects/native_audio_effects.h"
#include "platform/remote_controls.h"
#include "platform/system_player.h"
#include "player/native_playback_state.h"
#include "policy/native_client_intent.h"
#include "policy/native_room_binding.h"
#include "runtime/subscription.h"

namespace harmonova {

class NativeMediaControls;
class NativeRateControl;
class NativeRoomCommands;
class NativeRoomSession;

class NativeSnapshots {
 public:
  NativeSnapshots(SystemPlayer& systemPlayer, RemoteControls& remoteControls, NativePlaybackState& playback,
                  const NativeRoomBinding& roomBinding, NativeRateControl& rate, const NativeRoomSession& roomSession,
                  NativeMediaControls& mediaControls, NativeRoomCommands& mediaCommands,
                  NativeAudioEffects& audioEffects);
  NativeSnapshots(const NativeSnapshots&) = delete;
  NativeSnapshots& operator=(const NativeSnapshots&) = delete;

  // The page-event sink; empty (the initial value) sends nothing.
  void setEmit(EventSink emit) { emit_ = std::move(emit); }
  // Hands `detail` to the sink under `name` as it is.
  void emit(const std::string& name, const Json& detail) const;

  // publish()
  //
  // Recomputes position and duration, sends the snapshot's events and sets
  // the now-playing information, as described above. A sleep deadline that
  // has passed pauses instead (through the media commands) and sends nothing.
  void publish();

  // The "capabilities" detail: the seven capability flags and the bound
  // client's identity fields.
  [[nodiscard]] Json capabilities() const;

  // acceptClientIntent()
  //
  // With both `client` and `request`: whether the client intent accepts them
  // (binding the client when it does; another client only with `handshake`).
  // With either missing: true exactly while no client is bound; no change.
  [[nodiscard]] bool acceptClientIntent(std::optional<std::string_view> client, std::optional<std::int64_t> request,
                                        bool handshake);

  // True when `client` is the bound client and `request` its request number.
  [[nodiscard]] bool ownsClientIntent(std::string_view client, std::int64_t request) const;
  [[nodiscard]] const NativeClientIntent& clientIntent() const noexcept { return clientIntent_; }

  // configureEffects()
  //
  // The page's effects "config" under `revision`, from the owning client only.
  // When the effects accept it, sends "effects" and returns true.
  bool configureEffects(const Json& config, std::int64_t revision, std::string_view client, std::int64_t request);

 private:
  // Hands `detail` under `name`, stamped with the client identity fields.
  void transportEvent(const std::string& name, Json detail);
  [[nodiscard]] Json effectsStatus() const;
  [[nodiscard]] bool rateApplied() const;

  SystemPlayer& systemPlayer_;
  RemoteControls& remoteControls_;
  NativePlaybackState& playback_;
  const NativeRoomBinding& roomBinding_;
  NativeRateControl& rate_;
  const NativeRoomSession& roomSession_;
  NativeMediaControls& mediaControls_;
  NativeRoomCommands& mediaCommands_;
  NativeAudioEffects& audioEffects_;
  EventSink emit_;
  NativeClientIntent clientIntent_;
  Subscription tick_;
};

}  // namespace harmonova
