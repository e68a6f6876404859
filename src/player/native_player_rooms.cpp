// NativePlayer: rooms and media commands. While a room owns playback the
// native player only mirrors it; transport requests become room commands for
// the room owner's page, each with a deadline on the monotonic clock.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/text.h"
#include "player/native_player.h"
#include "runtime/sleep.h"

namespace harmonova {

namespace {

// The most room commands pending at once.
constexpr std::size_t kMaximumRoomCommands = 8;
// The longest failure text a page may send, in characters.
constexpr std::size_t kMaximumResultError = 300;
constexpr std::string_view kRoomFailed = "Комната не выполнила команду.";
constexpr std::string_view kRoomExpired = "Команда комнаты не выполнена вовремя. Вернись в комнату и повтори.";

}  // namespace

// Room deadlines are compared in these seconds, all taken from the loop's uptime, so a change of
// the wall clock does not move them.
double NativePlayer::uptimeSeconds() const {
  return std::chrono::duration<double>(platform_.loop.uptime()).count();
}

// Returns whether the command was taken, not whether it has finished. In solo mode it acts on the
// player directly; in a room it is emitted for the page, and roomCommandResult or the timeout
// closes it.
bool NativePlayer::mediaCommand(std::string_view command, std::optional<double> value) {
  if (roomBinding_.current() == nullptr) {
    if (roomBinding_.soloBlocked) return false;
    if (command == "play") {
      resume();
    } else if (command == "pause") {
      pause();
    } else if (command == "next") {
      advance(1, false);
    } else if (command == "previous") {
      advance(-1, false);
    } else if (command == "seek") {
      // A bad seek target is refused, whereas play() turns a bad start position into 0.
      if (!value || !std::isfinite(*value) || *value < 0) return false;
      seek(*value);
    } else {
      return false;
    }
    return true;
  }
  // With eight commands pending the ninth is refused, before anything is made or emitted for it.
  if (roomCommands_.size() >= kMaximumRoomCommands) return false;
  std::optional<NativeRoomCommand> made = roomBinding_.command(command, value, uptimeSeconds(), platform_.uuids);
  if (!made) return false;
  // Stored and given its timeout before it is emitted, so an answer that comes back during emit_
  // already finds it.
  roomCommands_.insert_or_assign(made->id, *made);
  scheduleRoomTimeout(*made);
  if (emit_) emit_("room-command", made->detail());
  return true;
}

// Takes the room state sent by the page. A false return means that the client, the body or the
// binding turned it down, and neither playback nor pending commands have changed.
bool NativePlayer::configureRoom(const Json& body, std::string_view client, std::int64_t request) {
  if (!ownsClientIntent(client, request)) return false;
  const std::optional<NativeRoomTransport> transport = NativeRoomTransport::make(body);
  if (!transport) return false;
  const std::optional<NativeRoomBinding::Change> change = roomBinding_.accept(*transport, client, request);
  if (!change) return false;

  if (*change == NativeRoomBinding::Change::acquired) {
    // Solo playback steps aside, ready to continue from here later.
    if (const std::optional<double> time = itemTime(); time && std::isfinite(*time) && *time >= 0) {
      requestedPosition_ = *time;
    }
    intent_.stop();
    releaseItem();
    // A stream or a reference is prepared again when solo playback resumes.
    needsPreparation_ = !(current_->has_value() && (*current_)->isLocal());
    state_ = "paused";
    error_ = "";
    clearRoomCommands();
  } else if (*change == NativeRoomBinding::Change::released) {
    clearRoomCommands();
  }
  // Set for every accepted snapshot. A plain update, neither acquired nor released, leaves the
  // pending commands waiting.
  roomSampledAt_ = platform_.loop.uptime();
  publish();
  return true;
}

// Checks sender, room and fields before it changes anything, so a refused answer leaves the
// command pending with its deadline running. A final answer removes it; a "pending" one keeps it.
bool NativePlayer::roomCommandResult(const Json& body, std::string_view client, std::int64_t request) {
  if (!ownsClientIntent(client, request)) return false;
  const std::string* id = jsonText(field(body, "id"));
  if (id == nullptr) return false;
  auto found = roomCommands_.find(*id);
  if (found == roomCommands_.end()) return false;
  NativeRoomCommand& command = found->second;
  if (command.client != client || command.request != request) return false;
  // Read before acceptDelivery can change it, so that only the first "pending" sets a new timeout
  // and repeats do not.
  const bool wasAccepted = command.acceptedDelivery;
  const double now = uptimeSeconds();
  if (!roomBinding_.owns(command, now)) return false;
  const NativeRoomTransport* room = roomBinding_.current();
  // The room must still be the one the command was made for: a new document or epoch makes an old
  // answer void.
  if (room == nullptr || !room->matches(body) || room->documentID != command.transport.documentID ||
      room->epoch != command.transport.epoch) {
    return false;
  }
  const std::optional<bool> ok = jsonBool(field(body, "ok"));
  if (!ok) return false;
  std::string error;
  if (const Json* given = field(body, "error")) {
    const std::string* text = jsonText(given);
    if (text == nullptr) return false;
    error = *text;
  }
  // Counted in graphemes rather than bytes: 300 pass, 301 are refused. A missing error field
  // leaves the text empty, which is allowed.
  if (graphemeCount(error) > kMaximumResultError) return false;
  bool pending = false;
  if (const Json* given = field(body, "pending")) {
    const std::optional<bool> flag = jsonBool(given);
    if (!flag) return false;
    pending = *flag;
  }

  if (!pending) {
    // A copy, because `command` refers into the map and dangles once the entry is erased.
    const NativeRoomCommand done = command;
    roomCommands_.erase(found);
    roomCommandTasks_.erase(done.id);
    // Success is not reported by an event. A failure without text gets kRoomFailed.
    if (!*ok) emitRoomResult(done, "error", error.empty() ? kRoomFailed : std::string_view(error));
    return true;
  }
  // "Pending" together with a failure contradicts itself, so it is refused and the command stays
  // as it was.
  if (!*ok) return false;
  if (!command.acceptDelivery(now)) return false;
  // The first "pending" moves the deadline; its task follows it.
  if (!wasAccepted) scheduleRoomTimeout(command);
  return true;
}

// Asks again at delivery time, since the command may have been answered, expired or lost its
// client after it was emitted.
bool NativePlayer::canDeliverRoomCommand(const Json& detail) const {
  const std::string* id = jsonText(field(detail, "id"));
  if (id == nullptr) return false;
  auto found = roomCommands_.find(*id);
  if (found == roomCommands_.end()) return false;
  const NativeRoomCommand& command = found->second;
  return roomBinding_.owns(command, uptimeSeconds()) && ownsClientIntent(command.client, command.request);
}

// Records the room generation, client and request of this moment for finishOfflineHandoff to
// compare later.
NativePlayer::OfflineHandoff NativePlayer::offlineHandoff() const {
  return OfflineHandoff(roomBinding_.generation, clientIntent_.clientID(), clientIntent_.requestID());
}

// Client, request and room generation must all still match, or nothing is cleared or paused. A
// handoff taken without a request id never finishes.
bool NativePlayer::finishOfflineHandoff(const OfflineHandoff& handoff) {
  if (clientIntent_.clientID() != handoff.client_) return false;
  if (!handoff.request_ || *handoff.request_ != clientIntent_.requestID()) return false;
  if (!roomBinding_.retireForOffline(handoff.generation_)) return false;
  clearRoomCommands();
  pause();
  return true;
}

void NativePlayer::parentDocumentReplaced() {
  roomBinding_.parentDocumentReplaced();
  clearRoomCommands();
  publish();
}

// Drops the commands silently: no room-command-result event is emitted for them.
void NativePlayer::clearRoomCommands() {
  roomCommandTasks_.clear();  // destroying a handle cancels its task
  roomCommands_.clear();
}

void NativePlayer::scheduleRoomTimeout(const NativeRoomCommand& command) {
  // emplace does not replace an existing key, so without this erase an extended command would keep
  // the task with its old deadline.
  roomCommandTasks_.erase(command.id);
  // With a deadline of 12.0 and a clock at 9.5 the task sleeps 2.5 s; a deadline already past
  // gives 0, not a negative delay.
  const double delay = std::max(0.0, command.deadline - uptimeSeconds());
  roomCommandTasks_.emplace(command.id,
                            spawn(platform_.loop, roomTimeoutTask(command, std::chrono::duration_cast<Duration>(
                                                                              std::chrono::duration<double>(delay)))));
}

// Holds its own copy of the command, since the map entry may be gone when the sleep ends.
Task<void> NativePlayer::roomTimeoutTask(NativeRoomCommand command, Duration delay) {
  co_await harmonova::sleep(delay);
  // A command extended, answered or dropped meanwhile is not this task's.
  auto found = roomCommands_.find(command.id);
  // The deadline acts as a version mark: if "pending" has moved it, this older task leaves the
  // command to its successor.
  if (found == roomCommands_.end() || found->second.deadline != command.deadline) co_return;
  const NativeRoomCommand expired = found->second;
  roomCommands_.erase(found);
  roomCommandTasks_.erase(expired.id);  // this task: nothing suspends after this
  emitRoomResult(expired, "expired", kRoomExpired);
}

void NativePlayer::emitRoomResult(const NativeRoomCommand& command, std::string_view state, std::string_view error) {
  Json detail = command.detail();
  detail["state"] = state;
  if (!error.empty()) detail["error"] = error;
  if (emit_) emit_("room-command-result", detail);
}

}  // namespace harmonova
