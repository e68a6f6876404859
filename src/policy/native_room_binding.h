#pragma once
// NativeRoomBinding: the player's record of which shared listening room owns
// playback. It decides which room snapshots are accepted (by document, room,
// epoch and revision), whether native ("solo") playback is blocked, which
// page documents may never own playback again, which room commands are made,
// and whether a pending command still belongs to the room in control.
//
// `generation` rises by one on every change of who controls playback, so a
// command can tell later, without references, whether it is still owned.
// Every refusal leaves the binding unchanged.
//
// A plain value owned by the player; main loop only. Times are monotonic
// uptime seconds passed in by the caller.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "policy/native_room_command.h"
#include "policy/native_room_transport.h"
#include "runtime/uuid_source.h"

namespace harmonova {

class NativeRoomBinding {
 public:
  enum class Change { acquired, updated, released };

  // The most document ids kept retired; the oldest goes first.
  static constexpr std::size_t kMaximumRetired = 32;

  std::optional<NativeRoomTransport> latest;
  std::string client;
  std::int64_t request = 0;
  std::int64_t generation = 0;
  bool soloBlocked = false;

  // current()
  //
  // `latest` while it is active: a room owns playback exactly while this is set.
  [[nodiscard]] const NativeRoomTransport* current() const;

  // accept()
  //
  // Takes snapshot `s` from page client `client` (a lower-case UUID) with
  // request number `request`: acquired (a room takes control), updated (a
  // newer revision of the room in control, or an exact repeat of `latest`),
  // released (the room in control gave it up), or nothing when refused.
  [[nodiscard]] std::optional<Change> accept(const NativeRoomTransport& s, std::string_view clientID,
                                             std::int64_t requestNumber);

  // chooseSolo()
  //
  // While no room is current: unblocks solo playback, raises the generation
  // and gives true. Otherwise false and nothing changes.
  bool chooseSolo();

  // retireForOffline()
  //
  // For the generation noted when going offline: retires the latest
  // document, forgets it, blocks solo playback, raises the generation and
  // gives true. A stale generation gives false and changes nothing.
  bool retireForOffline(std::int64_t expectedGeneration);

  // parentDocumentReplaced()
  //
  // The web document is gone: retires and forgets the latest snapshot and
  // raises the generation. Without a snapshot nothing happens.
  void parentDocumentReplaced();

  // command()
  //
  // A command for the room in control, or nothing when `now` is not finite,
  // no room is current, its capability for `name` is not true, `id` is not a
  // lower-case UUID, or the value does not fit: "seek" needs a value within
  // 0 ... 86400 (capped at the room's duration when that is above 0), every
  // other command takes none. The overload without an id draws a fresh one.
  [[nodiscard]] std::optional<NativeRoomCommand> command(std::string_view name, std::optional<double> value,
                                                         double now, std::string id) const;
  [[nodiscard]] std::optional<NativeRoomCommand> command(std::string_view name, std::optional<double> value,
                                                         double now, UuidSource& uuids) const;

  // owns()
  //
  // True while `command` is in time, was made under this generation, client
  // and request, and the current room has its document, room and epoch.
  [[nodiscard]] bool owns(const NativeRoomCommand& command, double now) const;

 private:
  void retire(const std::string& documentID);
  [[nodiscard]] bool isRetired(std::string_view documentID) const;
  [[nodiscard]] bool admits(const NativeRoomTransport& s) const;

  std::deque<std::string> retired_;
};

}  // namespace harmonova
