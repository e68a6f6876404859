/*
 * Keeps two maps in step under the same command id: the pending commands and the timers that
 * expire them. A command enters both before its event goes out, and leaves both when a final
 * answer arrives, when its timer fires or when everything is cleared. An answer must first prove
 * that it belongs to the command and to the room in control, and then that its fields are well
 * formed; only after that is the pending command touched. The now-playing position is independent
 * of the commands and rests on the uptime noted at the last sample.
 */
#include "player/native_room_session.h"

#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "player/native_snapshots.h"
#include "runtime/sleep.h"

namespace harmonova {

namespace {

// The most room commands pending at once.
constexpr std::size_t kMaximumRoomCommands = 8;
// The longest failure text a page may send, in characters.
constexpr std::size_t kMaximumResultError = 300;
constexpr std::string_view kRoomFailed = "Комната не выполнила команду.";
constexpr std::string_view kRoomExpired = "Команда комнаты не выполнена вовремя. Вернись в комнату и повтори.";
constexpr std::string_view kRoomTitle = "Комната Harmonova";

}  // namespace

NativeRoomSession::NativeRoomSession(MainLoop& loop, UuidSource& uuids, const NativeRoomBinding& binding,
                                     NativeSnapshots& snapshots)
    : loop_(loop), uuids_(uuids), binding_(binding), snapshots_(snapshots), sampledAt_(loop.uptime()) {}

double NativeRoomSession::uptimeSeconds() const { return std::chrono::duration<double>(loop_.uptime()).count(); }

bool NativeRoomSession::command(std::string_view command, std::optional<double> value) {
  // Checked before the binding is asked, so with 8 pending a ninth command is never made.
  if (commands_.size() >= kMaximumRoomCommands) return false;
  std::optional<NativeRoomCommand> made = binding_.command(command, value, uptimeSeconds(), uuids_);
  if (!made) return false;
  // Stored and timed before the event goes out, so an answer that arrives from within emit()
  // already finds its command pending.
  commands_.insert_or_assign(made->id, *made);
  scheduleTimeout(*made);
  snapshots_.emit("room-command", made->detail());
  return true;
}

bool NativeRoomSession::answer(const Json& body, std::string_view client, std::int64_t request) {
  const std::string* id = jsonText(field(body, "id"));
  if (id == nullptr) return false;
  auto found = commands_.find(*id);
  if (found == commands_.end()) return false;
  NativeRoomCommand& command = found->second;
  // Knowing the id is not enough: the answer must come from the client and request the command was
  // made for.
  if (command.client != client || command.request != request) return false;
  // Taken before acceptDelivery() runs, to tell the first "pending" answer from a repeated one.
  const bool wasAccepted = command.acceptedDelivery;
  const double now = uptimeSeconds();
  if (!binding_.owns(command, now)) return false;
  // The message must match the room in control, and that room must still have the documentID and
  // epoch recorded in the command. A room that changed either one since then cannot settle it.
  const NativeRoomTransport* room = binding_.current();
  if (room == nullptr || !room->matches(body) || room->documentID != command.transport.documentID ||
      room->epoch != command.transport.epoch) {
    return false;
  }
  const std::optional<bool> ok = jsonBool(field(body, "ok"));
  if (!ok) return false;
  std::string error;
  // A missing "error" is fine and leaves the text empty; one that is present but not text refuses
  // the whole answer.
  if (const Json* given = field(body, "error")) {
    const std::string* text = jsonText(given);
    if (text == nullptr) return false;
    error = *text;
  }
  if (graphemeCount(error) > kMaximumResultError) return false;
  bool pending = false;
  if (const Json* given = field(body, "pending")) {
    const std::optional<bool> flag = jsonBool(given);
    if (!flag) return false;
    pending = *flag;
  }

  if (!pending) {
    // Copied because erasing the entry ends the life of `command`, while the result event still
    // needs it.
    const NativeRoomCommand done = command;
    commands_.erase(found);
    tasks_.erase(done.id);
    if (!*ok) emitResult(done, "error", error.empty() ? kRoomFailed : std::string_view(error));
    return true;
  }
  // A failure cannot also be pending; the command stays as it was and its timer keeps running.
  if (!*ok) return false;
  if (!command.acceptDelivery(now)) return false;
  // The first "pending" moves the deadline; its task follows it.
  if (!wasAccepted) scheduleTimeout(command);
  return true;
}

bool NativeRoomSession::deliverable(const Json& detail) const {
  const std::string* id = jsonText(field(detail, "id"));
  if (id == nullptr) return false;
  auto found = commands_.find(*id);
  if (found == commands_.end()) return false;
  const NativeRoomCommand& command = found->second;
  return binding_.owns(command, uptimeSeconds()) && snapshots_.ownsClientIntent(command.client, command.request);
}

void NativeRoomSession::clear() {
  tasks_.clear();  // destroying a handle cancels its task
  commands_.clear();
}

void NativeRoomSession::sampled() { sampledAt_ = loop_.uptime(); }

NowPlayingInfo NativeRoomSession::nowPlaying(const NativeRoomTransport& room) const {
  const double sinceSample = std::chrono::duration<double>(loop_.uptime() - sampledAt_).count();
  // With a sample taken at uptime 100 s, position 60 and duration 65, a playing room at uptime
  // 107.5 s reaches 67.5 and is shown at 65; a paused one stays at 60. A duration of 0 sets no
  // cap.
  const double drift = room.playing ? std::max(0.0, sinceSample) : 0;
  const double position = room.position + drift;
  return NowPlayingInfo{
      .title = room.title.empty() ? std::string(kRoomTitle) : room.title,
      .artist = room.artist,
      .playbackDuration = room.duration,
      .elapsedPlaybackTime = room.duration > 0 ? std::min(position, room.duration) : position,
      .playbackRate = room.playing ? 1.0 : 0.0,
  };
}

void NativeRoomSession::scheduleTimeout(const NativeRoomCommand& command) {
  // emplace() leaves an existing entry alone, so the old timer has to go first; otherwise the new
  // handle would be dropped and its task cancelled with it.
  tasks_.erase(command.id);
  const double delay = std::max(0.0, command.deadline - uptimeSeconds());
  tasks_.emplace(command.id, spawn(loop_, timeoutTask(command, std::chrono::duration_cast<Duration>(
                                                                   std::chrono::duration<double>(delay)))));
}

// Takes the command by value, because the caller's reference may not last through the sleep. The
// copied deadline also identifies the timer: it is compared for exact equality, which holds only
// while the deadline is unchanged.
Task<void> NativeRoomSession::timeoutTask(NativeRoomCommand command, Duration delay) {
  co_await harmonova::sleep(delay);
  // A command extended, answered or dropped meanwhile is not this task's.
  auto found = commands_.find(command.id);
  if (found == commands_.end() || found->second.deadline != command.deadline) co_return;
  const NativeRoomCommand expired = found->second;
  commands_.erase(found);
  tasks_.erase(expired.id);  // this task: nothing suspends after this
  emitResult(expired, "expired", kRoomExpired);
}

void NativeRoomSession::emitResult(const NativeRoomCommand& command, std::string_view state, std::string_view error) {
  // Starts from the same detail as the "room-command" event, so the page can match the result to
  // its command.
  Json detail = command.detail();
  detail["state"] = state;
  if (!error.empty()) detail["error"] = error;
  snapshots_.emit("room-command-result", detail);
}

}  // namespace harmonova
