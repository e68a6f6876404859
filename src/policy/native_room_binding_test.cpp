/*
 * Drives the room binding through tables and short scenarios, checking both the returned result
 * and the state left behind. room() builds snapshots that differ by document number, epoch,
 * revision and activity, and holding() yields a binding that such a snapshot already controls, at
 * generation 1. Later steps send further snapshots or end control, then look at generation,
 * soloBlocked and the refusal of retired documents. Bindings are local values, so no test depends
 * on another.
 */
#include "policy/native_room_binding.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/fake_uuid_source.h"

namespace harmonova {
namespace {

using testing::FakeUuidSource;

using Change = NativeRoomBinding::Change;

constexpr char kClient[] = "b1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
constexpr char kOtherClient[] = "b2b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
constexpr char kCommandID[] = "c1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";

// A snapshot of document number `document` (so tests can make many documents).
NativeRoomTransport room(int document, std::int64_t epoch, std::int64_t revision, bool active,
                         double duration = 300) {
  // 36 characters of UUID plus the terminating null; document 1 becomes
  // 00000001-e5f6-4a7b-8c9d-0e1f2a3b4c5d.
  char id[37];
  std::snprintf(id, sizeof id, "%08x-e5f6-4a7b-8c9d-0e1f2a3b4c5d", document);
  NativeRoomTransport s;
  s.roomID = "0123456789abcdef0123456789abcdef";
  s.documentID = id;
  s.epoch = epoch;
  s.revision = revision;
  s.active = active;
  s.title = "Песня";
  s.duration = duration;
  // All five are on, so a test that wants a capability refused must switch it off or use another
  // name.
  s.capabilities = {{"play", true}, {"pause", true}, {"next", true}, {"previous", true}, {"seek", true}};
  return s;
}

NativeRoomBinding holding(const NativeRoomTransport& s) {
  NativeRoomBinding b;
  // The snapshot must be active, since a first inactive one is refused. The expectation is
  // non-fatal, so the binding is returned even then.
  EXPECT_TRUE(b.accept(s, kClient, 1));
  return b;
}

TEST(NativeRoomBinding, AcceptTable) {
  struct Case {
    const char* what;
    std::optional<NativeRoomTransport> latest;
    NativeRoomTransport snapshot;
    std::optional<Change> want;
  };
  // Revision 2 would be accepted from the same room, so the room id alone causes the refusal.
  NativeRoomTransport otherRoom = room(1, 1, 2, true);
  otherRoom.roomID = "ffffffffffffffffffffffffffffffff";
  // Equal in document, room, epoch and revision but not in content, so it is neither a repeat nor
  // newer.
  NativeRoomTransport retitled = room(1, 1, 1, true);
  retitled.title = "Другая";
  const Case cases[] = {
      {"first, active", std::nullopt, room(1, 1, 1, true), Change::acquired},
      {"first, inactive", std::nullopt, room(1, 1, 1, false), std::nullopt},
      {"same document, other room", room(1, 1, 1, true), otherRoom, std::nullopt},
      {"lower epoch", room(1, 2, 1, true), room(1, 1, 5, true), std::nullopt},
      {"identical repeat", room(1, 1, 1, true), room(1, 1, 1, true), Change::updated},
      {"same revision, other title", room(1, 1, 1, true), retitled, std::nullopt},
      {"room ended, higher epoch active", room(1, 1, 2, false), room(1, 2, 1, true), Change::acquired},
      {"room active, higher epoch", room(1, 1, 1, true), room(1, 2, 1, true), std::nullopt},
      {"higher epoch, inactive", room(1, 1, 2, false), room(1, 2, 1, false), std::nullopt},
      {"higher revision, active", room(1, 1, 1, true), room(1, 1, 2, true), Change::updated},
      {"higher revision, inactive", room(1, 1, 1, true), room(1, 1, 2, false), Change::released},
      {"lower revision", room(1, 1, 3, true), room(1, 1, 2, true), std::nullopt},
      {"room ended, other revision", room(1, 1, 2, false), room(1, 1, 3, true), std::nullopt},
      {"other document, active", room(1, 1, 1, true), room(2, 1, 1, true), Change::acquired},
      {"other document, inactive", room(1, 1, 1, true), room(2, 1, 1, false), std::nullopt},
  };
  for (const Case& c : cases) {
    NativeRoomBinding b;
    if (c.latest) {
      // Reach the row's `latest`: an inactive one needs an active snapshot first.
      NativeRoomTransport first = *c.latest;
      first.active = true;
      // Starting from revision 1 leaves room for the row's own: an inactive latest at revision 2
      // is reached by an active 1 followed by an inactive 2.
      first.revision = 1;
      ASSERT_TRUE(b.accept(first, kClient, 1)) << c.what;
      if (!(first == *c.latest)) {
        ASSERT_TRUE(b.accept(*c.latest, kClient, 1)) << c.what;
      }
    }
    if (!b.current()) b.chooseSolo();  // so a change can be seen to block solo playback
    // Copied after chooseSolo(), which raises the generation and would otherwise upset the
    // comparison below.
    const NativeRoomBinding before = b;
    // The client and request differ from those used in the setup, so a refusal that stored them
    // would be seen.
    const auto got = b.accept(c.snapshot, kOtherClient, 2);
    EXPECT_EQ(got, c.want) << c.what;
    if (!got) {
      EXPECT_EQ(b.latest, before.latest) << c.what;
      EXPECT_EQ(b.client, before.client) << c.what;
      EXPECT_EQ(b.request, before.request) << c.what;
      EXPECT_EQ(b.generation, before.generation) << c.what;
      EXPECT_EQ(b.soloBlocked, before.soloBlocked) << c.what;
      // Nothing was retired either: the held document still repeats.
      if (before.latest) {
        // A retired document is refused before the repeat check, so updated proves it is not on
        // the list.
        EXPECT_EQ(b.accept(*before.latest, kClient, 1), Change::updated) << c.what;
      }
      continue;
    }
    EXPECT_EQ(b.client, kOtherClient) << c.what;
    EXPECT_EQ(b.request, 2) << c.what;
    // Acquired and released change who controls playback and add 1; updated does not.
    const bool raises = *got != Change::updated;
    EXPECT_EQ(b.generation, before.generation + (raises ? 1 : 0)) << c.what;
    EXPECT_EQ(b.latest, c.snapshot) << c.what;
    // An exact repeat leaves soloBlocked alone, while an accepted new snapshot sets it. An empty
    // latest does not equal a snapshot.
    const bool repeat = before.latest == c.snapshot;
    EXPECT_EQ(b.soloBlocked, repeat ? before.soloBlocked : true) << c.what;
  }
}

TEST(NativeRoomBinding, RefusesBadClientsAndRequests) {
  struct Case {
    const char* client;
    std::int64_t request;
  };
  // The snapshot sent with these rows would be acquired on its own, so the client or request is
  // what refuses it. The last request is one above the largest allowed.
  const Case cases[] = {
      {"B1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D", 1},  // upper case
      {"not-a-uuid", 1},
      {kClient, 0},
      {kClient, 9007199254740992},
  };
  for (const Case& c : cases) {
    NativeRoomBinding b;
    EXPECT_FALSE(b.accept(room(1, 1, 1, true), c.client, c.request)) << c.client << c.request;
    EXPECT_FALSE(b.latest);
    EXPECT_EQ(b.generation, 0);
  }
  NativeRoomBinding b;
  EXPECT_EQ(b.accept(room(1, 1, 1, true), kClient, 9007199254740991), Change::acquired);
}

TEST(NativeRoomBinding, IdenticalRepeatReplacesOnlyClientAndRequest) {
  NativeRoomBinding b = holding(room(1, 1, 1, true));
  ASSERT_EQ(b.accept(room(1, 1, 2, false), kClient, 1), Change::released);
  ASSERT_TRUE(b.chooseSolo());
  // 3 by now: the acquisition, the release and the solo choice added 1 apiece.
  const std::int64_t generation = b.generation;
  EXPECT_EQ(b.accept(room(1, 1, 2, false), kOtherClient, 5), Change::updated);
  EXPECT_EQ(b.client, kOtherClient);
  EXPECT_EQ(b.request, 5);
  EXPECT_EQ(b.generation, generation);
  EXPECT_FALSE(b.soloBlocked);  // a repeat does not block solo playback again
}

TEST(NativeRoomBinding, ReleaseKeepsSoloBlockedUntilChosen) {
  NativeRoomBinding b = holding(room(1, 1, 1, true));
  EXPECT_FALSE(b.chooseSolo());
  EXPECT_TRUE(b.soloBlocked);
  EXPECT_EQ(b.accept(room(1, 1, 2, false), kClient, 1), Change::released);
  EXPECT_FALSE(b.current());
  EXPECT_TRUE(b.soloBlocked);
  const std::int64_t generation = b.generation;
  EXPECT_TRUE(b.chooseSolo());
  EXPECT_FALSE(b.soloBlocked);
  EXPECT_EQ(b.generation, generation + 1);
  // Epoch 1 has ended, so the room needs epoch 2 to take control again.
  EXPECT_EQ(b.accept(room(1, 2, 1, true), kClient, 1), Change::acquired);
}

TEST(NativeRoomBinding, RetiredDocumentsAreRefusedUpToThirtyTwo) {
  NativeRoomBinding b = holding(room(0, 1, 1, true));
  EXPECT_EQ(b.accept(room(1, 1, 1, true), kClient, 1), Change::acquired);
  EXPECT_FALSE(b.accept(room(0, 1, 1, true), kClient, 1));  // retired
  // Documents 0 ... 32 retired one by one: 33 in all, so 0 drops out.
  for (int d = 2; d <= 33; ++d) ASSERT_EQ(b.accept(room(d, 1, 1, true), kClient, 1), Change::acquired) << d;
  // Document 33 holds control and is not retired itself. The higher epoch does not help, because
  // retirement is checked first.
  for (int d = 1; d <= 32; ++d) EXPECT_FALSE(b.accept(room(d, 5, 1, true), kClient, 1)) << d;
  // Must follow the loop above: this acquisition retires 33, which pushes 1 off the full list.
  EXPECT_EQ(b.accept(room(0, 1, 1, true), kClient, 1), Change::acquired);
}

TEST(NativeRoomBinding, OfflineAndDocumentReplacement) {
  NativeRoomBinding empty;
  empty.parentDocumentReplaced();
  EXPECT_EQ(empty.generation, 0);
  EXPECT_TRUE(empty.retireForOffline(0));  // also without a snapshot
  EXPECT_TRUE(empty.soloBlocked);
  EXPECT_EQ(empty.generation, 1);

  NativeRoomBinding b = holding(room(1, 1, 1, true));
  const std::int64_t generation = b.generation;
  // The generation is 1, so 0 is stale.
  EXPECT_FALSE(b.retireForOffline(generation - 1));
  ASSERT_TRUE(b.latest);
  EXPECT_TRUE(b.retireForOffline(generation));
  EXPECT_FALSE(b.latest);
  EXPECT_EQ(b.generation, generation + 1);
  EXPECT_FALSE(b.accept(room(1, 2, 1, true), kClient, 1));  // the document is retired

  NativeRoomBinding replaced = holding(room(1, 1, 1, true));
  ASSERT_TRUE(replaced.chooseSolo() == false);
  replaced.parentDocumentReplaced();
  EXPECT_FALSE(replaced.latest);
  EXPECT_TRUE(replaced.soloBlocked);  // unchanged
  // One for the acquisition and one for the replacement; the refused chooseSolo() added nothing.
  EXPECT_EQ(replaced.generation, 2);
  EXPECT_FALSE(replaced.accept(room(1, 2, 1, true), kClient, 1));
}

TEST(NativeRoomBinding, CommandsFitTheRoom) {
  struct Case {
    const char* what;
    const char* name;
    std::optional<double> value;
    double duration;
    std::optional<double> want;  // the command's value; nothing for no value
    // Needed besides want, which is empty both for a refusal and for a command without a value.
    bool made;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"seek capped at duration", "seek", 500, 300, 300, true},
      {"seek without duration", "seek", 500, 0, 500, true},
      {"seek at the day's end", "seek", 86400, 0, 86400, true},
      {"seek past a day", "seek", 86401, 0, std::nullopt, false},
      {"seek negative", "seek", -1, 0, std::nullopt, false},
      {"seek without value", "seek", std::nullopt, 300, std::nullopt, false},
      {"seek not finite", "seek", inf, 300, std::nullopt, false},
      {"play", "play", std::nullopt, 300, std::nullopt, true},
      {"play with a value", "play", 1, 300, std::nullopt, false},
      {"stop is no capability", "stop", std::nullopt, 300, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const NativeRoomBinding b = holding(room(1, 1, 1, true, c.duration));
    const auto command = b.command(c.name, c.value, 10, kCommandID);
    ASSERT_EQ(command.has_value(), c.made) << c.what;
    if (!command) continue;
    EXPECT_EQ(command->value, c.want) << c.what;
    EXPECT_EQ(command->generation, b.generation);
    EXPECT_EQ(command->client, kClient);
    // Made at 10, with 3 seconds for delivery.
    EXPECT_EQ(command->deadline, 13);
  }

  NativeRoomTransport noPause = room(1, 1, 1, true);
  noPause.capabilities["pause"] = false;
  const NativeRoomBinding b = holding(noPause);
  // These four isolate one cause apiece: a capability switched off, an upper-case id, a time that
  // is not a number, and no room at all.
  EXPECT_FALSE(b.command("pause", std::nullopt, 10, kCommandID));
  EXPECT_FALSE(b.command("play", std::nullopt, 10, "C1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D"));
  EXPECT_FALSE(b.command("play", std::nullopt, std::nan(""), kCommandID));
  EXPECT_FALSE(NativeRoomBinding().command("play", std::nullopt, 10, kCommandID));

  FakeUuidSource uuids;
  const auto drawn = b.command("play", std::nullopt, 10, uuids);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->id, "00000000-0000-4000-8000-000000000001");
}

TEST(NativeRoomBinding, OwnershipOfPendingCommands) {
  using Step = void (*)(NativeRoomBinding&);
  struct Case {
    const char* what;
    // Lambdas without captures convert to this pointer. A failed ASSERT inside one returns from
    // the lambda only, so owns() is still checked.
    Step step;
    double now;
    bool owned;
  };
  // The command is made at 10, so 13 is its last moment in time. A newer revision keeps it owned
  // because generation, client and request are unchanged; the other steps that touch the binding
  // alter at least one of them.
  const Case cases[] = {
      {"unchanged, in time", [](NativeRoomBinding&) {}, 13, true},
      {"after the deadline", [](NativeRoomBinding&) {}, 13.01, false},
      {"newer revision, same client",
       [](NativeRoomBinding& b) { ASSERT_TRUE(b.accept(room(1, 1, 2, true), kClient, 1)); }, 11, true},
      {"snapshot from another client",
       [](NativeRoomBinding& b) { ASSERT_TRUE(b.accept(room(1, 1, 2, true), kOtherClient, 1)); }, 11, false},
      {"snapshot with another request",
       [](NativeRoomBinding& b) { ASSERT_TRUE(b.accept(room(1, 1, 2, true), kClient, 2)); }, 11, false},
      {"room released", [](NativeRoomBinding& b) { ASSERT_TRUE(b.accept(room(1, 1, 2, false), kClient, 1)); }, 11,
       false},
      {"another room acquires",
       [](NativeRoomBinding& b) { ASSERT_TRUE(b.accept(room(2, 1, 1, true), kClient, 1)); }, 11, false},
      {"offline", [](NativeRoomBinding& b) { ASSERT_TRUE(b.retireForOffline(b.generation)); }, 11, false},
      {"document replaced", [](NativeRoomBinding& b) { b.parentDocumentReplaced(); }, 11, false},
      {"not finite", [](NativeRoomBinding&) {}, std::nan(""), false},
  };
  for (const Case& c : cases) {
    NativeRoomBinding b = holding(room(1, 1, 1, true));
    // Carries its own copy of the room, so c.step() may replace or clear the binding's latest.
    const auto command = b.command("pause", std::nullopt, 10, kCommandID);
    ASSERT_TRUE(command);
    c.step(b);
    EXPECT_EQ(b.owns(*command, c.now), c.owned) << c.what;
  }

  NativeRoomBinding ended = holding(room(1, 1, 1, true));
  const auto command = ended.command("pause", std::nullopt, 10, kCommandID);
  ASSERT_TRUE(ended.accept(room(1, 1, 2, false), kClient, 1));
  ASSERT_TRUE(ended.chooseSolo());
  // The generation went from 1 to 3, so choosing solo does not bring the old command back.
  EXPECT_FALSE(ended.owns(*command, 11));
}

}  // namespace
}  // namespace harmonova
