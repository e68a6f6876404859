// NativeRoomSession: the player's side of the room that owns playback: the
// room commands pending with the room owner's page (at most 8), each with a
// deadline on the monotonic clock (3 s, moved once to at most 63 s after it was
// made when the page confirms delivery), and the room's now-playing position,
// extrapolated from when its snapshot was last accepted.
//
// A command ends answered ("room-command-result" "error" when it failed, nothing
// when done), expired ("room-command-result" "expired") or forgotten silently
// by clear().
//
// Main loop only. The services and parts given to it must outlive it; none of
// them is called while it is built except `loop` (its uptime).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/remote_controls.h"
#include "policy/native_room_binding.h"
#include "policy/native_room_command.h"
#include "runtime/main_loop.h"
#include "runtime/task.h"
#include "runtime/uuid_source.h"

namespace harmonova {

class NativeSnapshots;

class NativeRoomSession {
 public:
  NativeRoomSession(MainLoop& loop, UuidSource& uuids, const NativeRoomBinding& binding, NativeSnapshots& snapshots);
  NativeRoomSession(const NativeRoomSession&) = delete;
  NativeRoomSession& operator=(const NativeRoomSession&) = delete;

  // command()
  //
  // A transport request for the room in control: made by the binding (which
  // checks the room's capability and the value), kept pending and sent as
  // "room-command". False, sending nothing, when 8 are pending or the binding
  // refuses it.
  bool command(std::string_view command, std::optional<double> value);

  // answer()
  //
  // The page's answer (the whole "roomCommandResult" message from `client`
  // and `request`, the owning client) to one of its pending commands. True
  // when accepted; a refused answer changes nothing.
  bool answer(const Json& body, std::string_view client, std::int64_t request);

  // Whether a held "room-command" detail may still reach the page: its
  // command is pending, still owned by the room in control at this moment,
  // and its client still owns the client intent.
  [[nodiscard]] bool deliverable(const Json& detail) const;

  // Forgets every pending command, sending nothing.
  void clear();

  // The room's snapshot was accepted now.
  void sampled();
  // The now-playing information of `room`: its position moves on from the
  // last accepted snapshot while it plays, capped at a known duration.
  [[nodiscard]] NowPlayingInfo nowPlaying(const NativeRoomTransport& room) const;

 private:
  [[nodiscard]] double uptimeSeconds() const;
  void scheduleTimeout(const NativeRoomCommand& command);
  [[nodiscard]] Task<void> timeoutTask(NativeRoomCommand command, Duration delay);
  void emitResult(const NativeRoomCommand& command, std::string_view state, std::string_view error);

  MainLoop& loop_;
  UuidSource& uuids_;
  const NativeRoomBinding& binding_;
  NativeSnapshots& snapshots_;
  std::map<std::string, NativeRoomCommand> commands_;
  std::map<std::string, TaskHandle<>> tasks_;
  Duration sampledAt_;
};

}  // namespace harmonova
