// NativeRoomCommands: rooms and media commands, the part of NativePlayer's
// interface through which a room takes playback over, hands it back, and
// receives every transport request that is not the page's own.
//
// While a room owns playback the native player only mirrors it: the page's
// room snapshots ("roomOwner") come in through configureRoom(), a media command
// becomes a "room-command" for the room owner's page, and the page's answers
// come back through roomCommandResult(). Alone, a media command acts on the
// local transport.
//
// Main loop only. The parts given to it must outlive it; none of them is
// called while it is built except `loop` (the session's uptime).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "player/native_room_session.h"
#include "policy/native_room_binding.h"
#include "runtime/main_loop.h"
#include "runtime/uuid_source.h"

namespace harmonova {

class NativeSnapshots;
class NativeTransport;

class NativeRoomCommands {
 public:
  // What the switch to the offline screen captures and hands back: the room
  // binding's generation and the bound client at that moment.
  class OfflineHandoff {
   private:
    friend class NativeRoomCommands;
    OfflineHandoff(std::int64_t generation, std::optional<std::string> client, std::optional<std::int64_t> request)
        : generation_(generation), client_(std::move(client)), request_(request) {}
    std::int64_t generation_;
    std::optional<std::string> client_;
    std::optional<std::int64_t> request_;
  };

  // A room holds a current, active snapshot: it owns playback.
  [[nodiscard]] bool hasRoomOwner() const { return binding_.current() != nullptr; }

  // mediaCommand()
  //
  // The one entry of every transport request that is not the page's own
  // ("play", "pause", "next", "previous", "seek" with a value): solo it acts
  // on the player (refused while solo playback is blocked); while a room owns
  // playback it becomes a "room-command" for the page (at most 8 pending).
  // True when carried out or forwarded.
  bool mediaCommand(std::string_view command, std::optional<double> value);

  // configureRoom()
  //
  // A room snapshot (the whole "roomOwner" message) from the owning client: a
  // room taking playback over stops native playback; a room giving it up
  // forgets its pending commands. True when accepted.
  bool configureRoom(const Json& body, std::string_view client, std::int64_t request);

  // roomCommandResult()
  //
  // The page's answer (the whole "roomCommandResult" message) to one of its
  // pending commands: done, failed ("room-command-result" "error") or still
  // pending (the deadline moves once, to at most 63 s after the command was
  // made). True when accepted.
  bool roomCommandResult(const Json& body, std::string_view client, std::int64_t request);

  // canDeliverRoomCommand()
  //
  // Whether a held "room-command" detail may still reach the page: its
  // command is pending, still owned by the room in control at this moment,
  // and its client still owns the client intent.
  [[nodiscard]] bool canDeliverRoomCommand(const Json& detail) const;

  // offlineHandoff() / finishOfflineHandoff()
  //
  // The two halves of the switch to the offline screen. Finishing succeeds
  // only when the same client is still bound and the room binding has not
  // moved since: the room is handed back, solo playback blocked, its
  // commands forgotten and playback paused.
  [[nodiscard]] OfflineHandoff offlineHandoff() const;
  bool finishOfflineHandoff(const OfflineHandoff& handoff);

  // parentDocumentReplaced()
  //
  // The web view's document was replaced or lost: its room snapshot and
  // pending commands are forgotten.
  void parentDocumentReplaced();

 protected:
  NativeRoomCommands(MainLoop& loop, UuidSource& uuids, NativeSnapshots& snapshots, NativeTransport& transport)
      : snapshots_(snapshots), transport_(transport), roomSession_(loop, uuids, binding_, snapshots) {}
  ~NativeRoomCommands() = default;
  NativeRoomCommands(const NativeRoomCommands&) = delete;
  NativeRoomCommands& operator=(const NativeRoomCommands&) = delete;

  // Which room owns playback, or whether solo playback is blocked: read by
  // the parts of playback, which also choose solo playback again.
  [[nodiscard]] NativeRoomBinding& roomBinding() noexcept { return binding_; }
  // The pending commands, which a new track forgets, and the room's
  // now-playing information.
  [[nodiscard]] NativeRoomSession& roomSession() noexcept { return roomSession_; }

 private:
  NativeSnapshots& snapshots_;
  NativeTransport& transport_;
  NativeRoomBinding binding_;
  NativeRoomSession roomSession_;
};

}  // namespace harmonova
