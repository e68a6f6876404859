/*
 * Routes transport commands either to the room that owns playback or to the local transport, and
 * moves ownership between the two. The room binding decides who is in control, the session holds
 * the pending commands, and a change of owner clears those commands before the new state is
 * published.
 */
#include "player/native_room_commands.h"

#include <cmath>

#include "player/native_snapshots.h"
#include "player/native_transport.h"

namespace harmonova {

bool NativeRoomCommands::mediaCommand(std::string_view command, std::optional<double> value) {
  // The room is asked first and judges the name and value itself; the checks below apply to solo
  // playback only.
  if (binding_.current() != nullptr) return roomSession_.command(command, value);
  if (binding_.soloBlocked) return false;
  if (command == "play") {
    transport_.resume();
  } else if (command == "pause") {
    transport_.pause();
  } else if (command == "next") {
    transport_.advance(1, false);
  } else if (command == "previous") {
    transport_.advance(-1, false);
  } else if (command == "seek") {
    if (!value || !std::isfinite(*value) || *value < 0) return false;
    transport_.seek(*value);
  } else {
    return false;
  }
  return true;
}

bool NativeRoomCommands::configureRoom(const Json& body, std::string_view client, std::int64_t request) {
  if (!snapshots_.ownsClientIntent(client, request)) return false;
  const std::optional<NativeRoomTransport> transport = NativeRoomTransport::make(body);
  if (!transport) return false;
  // Ownership and format are checked before the binding is asked, so a refused message leaves it
  // unchanged.
  const std::optional<NativeRoomBinding::Change> change = binding_.accept(*transport, client, request);
  if (!change) return false;

  if (*change == NativeRoomBinding::Change::acquired) {
    transport_.yieldToRoom();
    roomSession_.clear();
  } else if (*change == NativeRoomBinding::Change::released) {
    roomSession_.clear();
  }
  roomSession_.sampled();
  snapshots_.publish();
  return true;
}

bool NativeRoomCommands::roomCommandResult(const Json& body, std::string_view client, std::int64_t request) {
  return snapshots_.ownsClientIntent(client, request) && roomSession_.answer(body, client, request);
}

bool NativeRoomCommands::canDeliverRoomCommand(const Json& detail) const { return roomSession_.deliverable(detail); }

NativeRoomCommands::OfflineHandoff NativeRoomCommands::offlineHandoff() const {
  const NativeClientIntent& intent = snapshots_.clientIntent();
  return OfflineHandoff(binding_.generation, intent.clientID(), intent.requestID());
}

bool NativeRoomCommands::finishOfflineHandoff(const OfflineHandoff& handoff) {
  const NativeClientIntent& intent = snapshots_.clientIntent();
  if (intent.clientID() != handoff.client_) return false;
  // A handoff captured without a request can never finish.
  if (!handoff.request_ || *handoff.request_ != intent.requestID()) return false;
  // Tried only after the client and request match, and before anything is cleared or paused, so a
  // stale handoff leaves the room's commands and playback as they were.
  if (!binding_.retireForOffline(handoff.generation_)) return false;
  roomSession_.clear();
  transport_.pause();
  return true;
}

void NativeRoomCommands::parentDocumentReplaced() {
  binding_.parentDocumentReplaced();
  roomSession_.clear();
  snapshots_.publish();
}

}  // namespace harmonova
