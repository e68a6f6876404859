#pragma once
// NativeRoomCommand: one transport command handed to the room that owns
// playback (sent to the page as "room-command"), with its deadlines. The page
// must acknowledge it within 3 s; once acknowledged it may take up to 60 s
// more, never more than 63 s from its creation.
//
// A plain value owned by the player; main loop only. Times are monotonic
// uptime seconds passed in by the caller.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "policy/native_room_transport.h"

namespace harmonova {

struct NativeRoomCommand {
  std::string id;  // lower-case UUID
  std::string command;
  std::optional<double> value;  // "seek" only: seconds
  std::int64_t generation = 0;
  std::string client;
  std::int64_t request = 0;
  NativeRoomTransport transport;
  double createdAt = 0;
  double deadline = 0;
  bool acceptedDelivery = false;

  // Stores the arguments unchecked (NativeRoomBinding::command validates
  // them); the deadline is `now` + 3.
  NativeRoomCommand(std::string id, std::string command, std::optional<double> value, std::int64_t generation,
                    std::string client, std::int64_t request, NativeRoomTransport transport, double now);

  // acceptDelivery()
  //
  // The page says the command is pending. False when `now` is not finite or
  // past the deadline (equal is in time). The first acceptance moves the
  // deadline to min(now + 60, createdAt + 63); later ones change nothing.
  bool acceptDelivery(double now);

  // detail()
  //
  // The "room-command" detail: the transport's owner keys, then "id",
  // "command", "clientId", "requestId", and "value" when there is one.
  [[nodiscard]] Json detail() const;
};

}  // namespace harmonova
