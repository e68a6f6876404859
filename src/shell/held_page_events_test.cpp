/*
 * Fills the store through hold() and reads it back through the take methods, which also empty it,
 * so each result can be checked only once. The limits are tested by going one past them, and the
 * cases differ in which side loses: the new download or command, but the oldest result.
 */
#include "shell/held_page_events.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace harmonova {
namespace {

// For the cases where nothing expires; only "room-command" asks it.
const auto kAlwaysPending = [](const Json&) { return true; };

// Both ends are included, so 1 to 8 makes eight details.
std::vector<Json> numbered(std::string_view key, int from, int to) {
  std::vector<Json> out;
  for (int i = from; i <= to; ++i) out.push_back(Json{{std::string(key), i}});
  return out;
}

TEST(HeldPageEvents, AccountAndProfileExportKeepTheLatestAndTakingEmpties) {
  HeldPageEvents held;
  held.hold("account", {{"state", "cancelled"}}, kAlwaysPending);
  // Replaces the detail held just before, so only "ready" can come out.
  held.hold("account", {{"state", "ready"}}, kAlwaysPending);
  held.hold("profileExport", {{"state", "sharing"}}, kAlwaysPending);
  EXPECT_EQ(held.takeAccount(), (Json{{"state", "ready"}}));
  EXPECT_EQ(held.takeAccount(), std::nullopt);
  EXPECT_EQ(held.takeProfileExport(), (Json{{"state", "sharing"}}));
  EXPECT_EQ(held.takeProfileExport(), std::nullopt);
}

TEST(HeldPageEvents, DownloadsOnePerIdUpTo200Ids) {
  HeldPageEvents held;
  held.hold("download", {{"state", "list"}}, kAlwaysPending);        // no id: dropped
  held.hold("download", {{"id", 7}, {"state", "x"}}, kAlwaysPending);  // not a text id
  for (int i = 0; i < 200; ++i) held.hold("download", {{"id", "t" + std::to_string(i)}}, kAlwaysPending);
  // Refused because the store is full, while the next line still gets through: "t5" is already
  // held, and its detail is replaced.
  held.hold("download", {{"id", "t200"}}, kAlwaysPending);  // a 201st id
  held.hold("download", {{"id", "t5"}, {"state", "ready"}}, kAlwaysPending);
  const std::vector<Json> downloads = held.takeDownloads();
  ASSERT_EQ(downloads.size(), 200u);
  std::set<std::string> ids;
  // The order of the downloads follows the text of their ids, so the test looks ids up instead of
  // relying on positions.
  for (const Json& d : downloads) ids.insert(d["id"].get<std::string>());
  EXPECT_FALSE(ids.contains("t200"));
  for (const Json& d : downloads) {
    if (d["id"] == "t5") {
      EXPECT_EQ(d, (Json{{"id", "t5"}, {"state", "ready"}}));
    }
  }
  EXPECT_TRUE(held.takeDownloads().empty());
}

TEST(HeldPageEvents, RoomCommandsDropTheStaleFirstThenTheNewOneBeyondEight) {
  HeldPageEvents held;
  for (const Json& d : numbered("id", 1, 8)) held.hold("room-command", d, kAlwaysPending);
  held.hold("room-command", {{"id", 9}}, kAlwaysPending);  // all eight still pending: the ninth goes
  // Answers true for even ids, so 1, 3, 5 and 7 are removed. That leaves four, and 10 becomes the
  // fifth; 9 was already refused and does not return.
  const auto oddsExpired = [](const Json& d) { return d["id"].get<int>() % 2 == 0; };
  held.hold("room-command", {{"id", 10}}, oddsExpired);
  const std::vector<Json> want = {{{"id", 2}}, {{"id", 4}}, {{"id", 6}}, {{"id", 8}}, {{"id", 10}}};
  EXPECT_EQ(held.takeRoomCommands(), want);
}

TEST(HeldPageEvents, RoomResultsKeepTheNewestEightAndTheRoomEventsGoTogether) {
  HeldPageEvents held;
  // The ninth result pushes out the first, leaving 2 to 9.
  for (const Json& d : numbered("n", 1, 9)) held.hold("room-command-result", d, kAlwaysPending);
  EXPECT_EQ(held.takeRoomResults(), numbered("n", 2, 9));

  held.hold("room-command", {{"id", 1}}, kAlwaysPending);
  held.hold("room-command-result", {{"n", 1}}, kAlwaysPending);
  held.hold("account", {{"state", "ready"}}, kAlwaysPending);
  held.hold("playback", {{"state", "paused"}}, kAlwaysPending);  // never kept
  // Only the room stores are emptied; the account detail held beside them must survive.
  held.dropRoomEvents();
  EXPECT_TRUE(held.takeRoomCommands().empty());
  EXPECT_TRUE(held.takeRoomResults().empty());
  EXPECT_EQ(held.takeAccount(), (Json{{"state", "ready"}}));
}

}  // namespace
}  // namespace harmonova
