#pragma once
// NativeRoomTransport: a validated snapshot of a shared listening room, as the
// page reports it with "roomOwner". While a room owns playback the room, not
// the native player, decides what plays; the snapshot says what it plays and
// which transport commands it takes.
//
// A plain value that never changes once built; main loop only by convention
// (it has no state of its own to share).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/json.h"

namespace harmonova {

struct NativeRoomTransport {
  std::string roomID;      // 32 lower-case hex digits
  std::string documentID;  // lower-case UUID of the reporting page document
  std::int64_t epoch = 0;
  std::int64_t revision = 0;
  bool active = false;
  std::string url;  // "" or a media link
  std::string title;
  std::string artist;
  std::string cover;  // "" or an https image URL
  double duration = 0;
  double position = 0;
  bool playing = false;
  std::map<std::string, bool> capabilities;  // exactly the five command names

  // make()
  //
  // The snapshot in `message` (the whole "roomOwner" body; keys it does not
  // name are ignored), or nothing when any field is missing, mistyped or out
  // of range. `position` is capped at `duration` when that is above 0.
  [[nodiscard]] static std::optional<NativeRoomTransport> make(const Json& message);

  // boolean()
  //
  // The value of a JSON true or false; numbers (0 and 1 too) are not Booleans.
  [[nodiscard]] static std::optional<bool> boolean(const Json* value);

  // commands()
  //
  // "play", "pause", "next", "previous", "seek".
  [[nodiscard]] static const std::set<std::string>& commands();

  // owner()
  //
  // {"roomId", "documentId", "epoch"} of this snapshot.
  [[nodiscard]] Json owner() const;

  // matches()
  //
  // True when `message` repeats this snapshot's "roomId" and "documentId"
  // (texts) and "epoch" (a request number); the revision is not compared.
  [[nodiscard]] bool matches(const Json& message) const;

  friend bool operator==(const NativeRoomTransport&, const NativeRoomTransport&) = default;
};

}  // namespace harmonova
