/*
 * Carries one command with its own deadlines: the constructor opens a delivery window,
 * acceptDelivery() extends it once, and detail() turns the fields into JSON without looking at the
 * time.
 */
#include "policy/native_room_command.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace harmonova {
namespace {

constexpr double kFirstDeadline = 3;
constexpr double kPendingExtension = 60;
constexpr double kLongestLife = 63;

}  // namespace

NativeRoomCommand::NativeRoomCommand(std::string id_, std::string command_, std::optional<double> value_,
                                     std::int64_t generation_, std::string client_, std::int64_t request_,
                                     NativeRoomTransport transport_, double now)
    : id(std::move(id_)),
      command(std::move(command_)),
      value(value_),
      generation(generation_),
      client(std::move(client_)),
      request(request_),
      transport(std::move(transport_)),
      createdAt(now),
      deadline(now + kFirstDeadline) {}

bool NativeRoomCommand::acceptDelivery(double now) {
  // Checked before the repeat test, so a repeat after the extended deadline is refused too.
  if (!std::isfinite(now) || now > deadline) return false;
  if (acceptedDelivery) return true;
  acceptedDelivery = true;
  // Created at 10 and accepted at 12, the deadline becomes min(72, 73) = 72.
  deadline = std::min(now + kPendingExtension, createdAt + kLongestLife);
  return true;
}

Json NativeRoomCommand::detail() const {
  Json detail = transport.owner();
  detail["id"] = id;
  detail["command"] = command;
  detail["clientId"] = client;
  detail["requestId"] = request;
  // Left out, not written as null, when the command has no value.
  if (value) detail["value"] = *value;
  return detail;
}

}  // namespace harmonova
