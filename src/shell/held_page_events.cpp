/*
 * Sorts each event by name into its own store, where a newer detail replaces, joins or is refused
 * by what is held. The limits are applied on the way in, so taking is only a matter of emptying a
 * store. Names without a branch fall through and leave nothing behind.
 */
#include "shell/held_page_events.h"

#include <utility>

namespace harmonova {

namespace {

std::vector<Json> take(std::vector<Json>& store) {
  std::vector<Json> out;
  out.swap(store);
  return out;
}

// Swapping leaves the store disengaged; a moved-from optional would still count as holding a
// value.
std::optional<Json> take(std::optional<Json>& store) {
  std::optional<Json> out;
  out.swap(store);
  return out;
}

}  // namespace

void HeldPageEvents::hold(std::string_view name, const Json& detail,
                          const std::function<bool(const Json&)>& pending) {
  if (name == "account") {
    account_ = detail;
  } else if (name == "profileExport") {
    profileExport_ = detail;
  } else if (name == "download") {
    const std::string* id = jsonText(field(detail, "id"));
    if (id == nullptr) return;
    // A known id passes even when the store is full, since replacing it adds no entry.
    if (downloads_.size() >= maximumDownloads && !downloads_.contains(*id)) return;
    downloads_.insert_or_assign(*id, detail);
  } else if (name == "room-command") {
    // Stale commands go before the size is checked, so they cannot crowd out a new one.
    std::erase_if(roomCommands_, [&](const Json& held) { return !pending(held); });
    if (roomCommands_.size() < maximumRoomCommands) roomCommands_.push_back(detail);
  } else if (name == "room-command-result") {
    roomResults_.push_back(detail);
    if (roomResults_.size() > maximumRoomResults) roomResults_.erase(roomResults_.begin());
  }
}

std::optional<Json> HeldPageEvents::takeAccount() { return take(account_); }
std::optional<Json> HeldPageEvents::takeProfileExport() { return take(profileExport_); }

std::vector<Json> HeldPageEvents::takeDownloads() {
  std::vector<Json> out;
  // The map orders ids as text: "t10" comes before "t2".
  for (auto& entry : downloads_) out.push_back(std::move(entry.second));
  downloads_.clear();
  return out;
}

std::vector<Json> HeldPageEvents::takeRoomCommands() { return take(roomCommands_); }
std::vector<Json> HeldPageEvents::takeRoomResults() { return take(roomResults_); }

void HeldPageEvents::dropRoomEvents() {
  roomCommands_.clear();
  roomResults_.clear();
}

}  // namespace harmonova
