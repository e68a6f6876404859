/*
 * Tracks which room snapshot controls playback. accept() screens the client, request number and
 * document, handles an exact repeat, then lets admits() judge the rest and stores the snapshot in
 * latest. command() copies the generation, client, request and room into a new command, and owns()
 * later compares those copies with the present state. A change of control must therefore raise
 * generation, and a document must be retired before latest is overwritten or cleared, or its id is
 * lost.
 */
#include "policy/native_room_binding.h"

#include <algorithm>
#include <cmath>

#include "policy/media_policy.h"

namespace harmonova {
namespace {

constexpr std::int64_t kLargestRequest = 9007199254740991;
constexpr double kMaximumSeconds = 86400;

// Revision is left out, so a command survives newer revisions of the same room and epoch.
bool sameRoom(const NativeRoomTransport& a, const NativeRoomTransport& b) {
  return a.documentID == b.documentID && a.roomID == b.roomID && a.epoch == b.epoch;
}

}  // namespace

// Points into latest, so the result must not be used after latest is reset.
const NativeRoomTransport* NativeRoomBinding::current() const {
  return latest && latest->active ? &*latest : nullptr;
}

bool NativeRoomBinding::isRetired(std::string_view documentID) const {
  return std::find(retired_.begin(), retired_.end(), documentID) != retired_.end();
}

void NativeRoomBinding::retire(const std::string& documentID) {
  // A document already listed keeps its old place, so it is still dropped in its original turn.
  if (isRetired(documentID)) return;
  retired_.push_back(documentID);
  if (retired_.size() > kMaximumRetired) retired_.pop_front();
}

// The document, room, epoch and revision rules against `latest`; an exact
// repeat of `latest` is handled by the caller before this.
bool NativeRoomBinding::admits(const NativeRoomTransport& s) const {
  if (!latest) return s.active;
  const NativeRoomTransport& l = *latest;
  if (l.documentID != s.documentID) return s.active;
  if (l.roomID != s.roomID || s.epoch < l.epoch) return false;
  if (s.epoch > l.epoch) return !l.active && s.active;
  if (s.revision == l.revision) return false;
  // An ended epoch cannot be revived: after an inactive revision 2, an active revision 3 is
  // refused and a higher epoch is needed.
  return l.active && s.revision > l.revision;
}

std::optional<NativeRoomBinding::Change> NativeRoomBinding::accept(const NativeRoomTransport& s,
                                                                   std::string_view clientID,
                                                                   std::int64_t requestNumber) {
  if (!MediaPolicy::localIdentifier("local:" + std::string(clientID))) return std::nullopt;
  if (requestNumber < 1 || requestNumber > kLargestRequest || isRetired(s.documentID)) return std::nullopt;
  // Must come before admits(), which refuses an equal revision. soloBlocked and generation stay as
  // they are, but a changed client or request still disowns pending commands.
  if (latest && *latest == s) {
    client = clientID;
    request = requestNumber;
    return Change::updated;
  }
  if (!admits(s)) return std::nullopt;

  // Taken before latest is overwritten, as current() would then describe the new snapshot.
  const bool continuesCurrent = current() && sameRoom(*current(), s);
  if (latest && latest->documentID != s.documentID) retire(latest->documentID);
  latest = s;
  client = clientID;
  request = requestNumber;
  soloBlocked = true;
  if (s.active && continuesCurrent) return Change::updated;
  ++generation;
  return s.active ? Change::acquired : Change::released;
}

bool NativeRoomBinding::chooseSolo() {
  if (current()) return false;
  soloBlocked = false;
  ++generation;
  return true;
}

bool NativeRoomBinding::retireForOffline(std::int64_t expectedGeneration) {
  if (expectedGeneration != generation) return false;
  if (latest) retire(latest->documentID);
  latest.reset();
  soloBlocked = true;
  ++generation;
  return true;
}

void NativeRoomBinding::parentDocumentReplaced() {
  if (!latest) return;
  retire(latest->documentID);
  latest.reset();
  ++generation;
}

std::optional<NativeRoomCommand> NativeRoomBinding::command(std::string_view name, std::optional<double> value,
                                                            double now, std::string id) const {
  const NativeRoomTransport* room = current();
  if (!std::isfinite(now) || !room) return std::nullopt;
  const auto capability = room->capabilities.find(std::string(name));
  if (capability == room->capabilities.end() || !capability->second) return std::nullopt;
  if (!MediaPolicy::localIdentifier("local:" + id)) return std::nullopt;
  if (name == "seek") {
    if (!value || !std::isfinite(*value) || *value < 0 || *value > kMaximumSeconds) return std::nullopt;
    // Seeking to 500 in a room with duration 300 gives 300; with duration 0 it stays 500.
    if (room->duration > 0) value = std::min(*value, room->duration);
  } else if (value) {
    return std::nullopt;
  }
  return NativeRoomCommand(std::move(id), std::string(name), value, generation, client, request, *room, now);
}

std::optional<NativeRoomCommand> NativeRoomBinding::command(std::string_view name, std::optional<double> value,
                                                            double now, UuidSource& uuids) const {
  // The UUID is drawn before the checks, so a refused command uses one up too.
  return command(name, value, now, uuids.newUuid());
}

bool NativeRoomBinding::owns(const NativeRoomCommand& command, double now) const {
  if (!std::isfinite(now) || now > command.deadline) return false;
  if (command.generation != generation || command.client != client || command.request != request) return false;
  return current() && sameRoom(*current(), command.transport);
}

}  // namespace harmonova
