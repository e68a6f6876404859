// HeldPageEvents: the page events kept back while the page cannot take them,
// until the shell can send them, under fixed limits:
//   "account", "profileExport"  the latest detail of each;
//   "download"                  the latest detail per text "id", at most 200
//                               ids (a new id beyond them, or a detail without
//                               a text "id", is dropped);
//   "room-command"              at most 8, the ones no longer pending removed
//                               first, a new one beyond 8 dropped;
//   "room-command-result"       the newest 8.
// Every other event is not kept: the next snapshot replaces it.
//
// Main loop only.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace harmonova {

class HeldPageEvents {
 public:
  static constexpr std::size_t maximumDownloads = 200;
  static constexpr std::size_t maximumRoomCommands = 8;
  static constexpr std::size_t maximumRoomResults = 8;

  // hold()
  //
  // Keeps `detail` of the event `name` by the rules above, or drops it.
  // `pending` answers whether a held "room-command" detail is still pending
  // (asked only for "room-command").
  void hold(std::string_view name, const Json& detail, const std::function<bool(const Json&)>& pending);

  // Each take...() empties its store and hands over what it held: downloads in
  // the order of their ids, room commands and results oldest first.
  [[nodiscard]] std::optional<Json> takeAccount();
  [[nodiscard]] std::optional<Json> takeProfileExport();
  [[nodiscard]] std::vector<Json> takeDownloads();
  [[nodiscard]] std::vector<Json> takeRoomCommands();
  [[nodiscard]] std::vector<Json> takeRoomResults();

  // Forgets the held room commands and results, unsent (their page is gone).
  void dropRoomEvents();

 private:
  std::optional<Json> account_;
  std::optional<Json> profileExport_;
  std::map<std::string, Json> downloads_;
  std::vector<Json> roomCommands_;
  std::vector<Json> roomResults_;
};

}  // namespace harmonova
