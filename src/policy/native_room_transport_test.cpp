/*
 * Checks how room snapshots are parsed and compared, how a room command's deadline and page
 * message come about, and which page events pass the delivery gate. The snapshot tests share one
 * valid message and change it through small edits, so a refusal can be put down to the edit. The
 * command tests build on the same message, which means its ids and epoch also appear in their
 * expected output. Most tests are tables of rows run in a loop, with the row's input or name
 * printed on failure.
 */
#include "policy/native_room_transport.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "policy/native_room_command.h"
#include "policy/native_room_delivery.h"

namespace harmonova {
namespace {

// The valid base that the edits start from; a change here reaches the expected values of the
// snapshot and command tests. "action", "clientId" and "requestId" are there to show that keys
// make() does not read do no harm. The title and artist are multi-byte text, and 12.5 has an exact
// binary form, so it can be compared with plain equality.
Json snapshotMessage() {
  return Json::parse(R"({
    "action": "roomOwner", "clientId": "ignored", "requestId": 7,
    "roomId": "0123456789abcdef0123456789abcdef",
    "documentId": "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",
    "epoch": 3, "revision": 9, "active": true,
    "playback": {"url": "https://soundcloud.com/artist/track", "title": "Песня", "artist": "Автор",
                 "cover": "https://img.example/c.jpg", "duration": 200, "position": 12.5, "playing": true},
    "capabilities": {"play": true, "pause": true, "next": false, "previous": true, "seek": true}
  })");
}

using Edit = std::function<void(Json&)>;

// Parses the base message anew for each call, so one row's edit never leaks into the next.
std::optional<NativeRoomTransport> snapshotWith(const Edit& edit) {
  Json m = snapshotMessage();
  edit(m);
  return NativeRoomTransport::make(m);
}

TEST(NativeRoomTransport, ReadsAValidSnapshotKeepingTextsAsSent) {
  const auto s = NativeRoomTransport::make(snapshotMessage());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->roomID, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(s->documentID, "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d");
  EXPECT_EQ(s->epoch, 3);
  EXPECT_EQ(s->revision, 9);
  EXPECT_TRUE(s->active);
  EXPECT_EQ(s->title, "Песня");
  EXPECT_EQ(s->position, 12.5);
  EXPECT_TRUE(s->playing);
  EXPECT_EQ(s->capabilities.size(), 5u);
  // at() throws for an absent key, so this also proves that "next" is stored as false and not left
  // out.
  EXPECT_FALSE(s->capabilities.at("next"));
  // Comparing the dumped text pins the key order too: roomId comes before documentId, which is not
  // alphabetical, so Json has to keep insertion order.
  EXPECT_EQ(s->owner().dump(), R"({"roomId":"0123456789abcdef0123456789abcdef",)"
                               R"("documentId":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d","epoch":3})");
}

TEST(NativeRoomTransport, RefusesMalformedSnapshots) {
  struct Case {
    const char* flaw;
    Edit edit;
  };
  const Case cases[] = {
      {"upper-case room hex", [](Json& m) { m["roomId"] = "0123456789ABCDEF0123456789abcdef"; }},
      {"31 room chars", [](Json& m) { m["roomId"] = "0123456789abcdef0123456789abcde"; }},
      {"33 room chars", [](Json& m) { m["roomId"] = "0123456789abcdef0123456789abcdef0"; }},
      {"room id and a line break", [](Json& m) { m["roomId"] = "0123456789abcdef0123456789abcde\n"; }},
      {"32 room hex and a line break", [](Json& m) { m["roomId"] = "0123456789abcdef0123456789abcdef\n"; }},
      {"room id missing", [](Json& m) { m.erase("roomId"); }},
      {"room id a number", [](Json& m) { m["roomId"] = 1; }},
      {"upper-case document", [](Json& m) { m["documentId"] = "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D"; }},
      {"document a number", [](Json& m) { m["documentId"] = 5; }},
      {"epoch 0", [](Json& m) { m["epoch"] = 0; }},
      {"epoch fraction", [](Json& m) { m["epoch"] = 1.5; }},
      {"epoch Boolean", [](Json& m) { m["epoch"] = true; }},
      {"epoch 2^53", [](Json& m) { m["epoch"] = 9007199254740992.0; }},
      {"revision missing", [](Json& m) { m.erase("revision"); }},
      {"revision 2^53", [](Json& m) { m["revision"] = 9007199254740992.0; }},
      {"active a number", [](Json& m) { m["active"] = 1; }},
      {"active missing", [](Json& m) { m.erase("active"); }},
      {"playback not an object", [](Json& m) { m["playback"] = Json::array(); }},
      {"playback missing", [](Json& m) { m.erase("playback"); }},
      {"capabilities missing", [](Json& m) { m.erase("capabilities"); }},
      {"capabilities a list", [](Json& m) { m["capabilities"] = Json::array({"play", "pause", "next", "previous", "seek"}); }},
      {"sixth capability", [](Json& m) { m["capabilities"]["stop"] = true; }},
      {"seek capability missing", [](Json& m) { m["capabilities"].erase("seek"); }},
      {"capability 1 for true", [](Json& m) { m["capabilities"]["play"] = 1; }},
      {"capabilities inside playback",
       [](Json& m) {
         // Copied before it is erased, so a complete, valid set exists but one level too deep;
         // make() must look for it at the top level only.
         m["playback"]["capabilities"] = m["capabilities"];
         m.erase("capabilities");
       }},
      {"url a number", [](Json& m) { m["playback"]["url"] = 1; }},
      {"title of 301 characters", [](Json& m) { m["playback"]["title"] = std::string(301, 'x'); }},
      {"title a number", [](Json& m) { m["playback"]["title"] = 5; }},
      {"artist of 301 characters", [](Json& m) { m["playback"]["artist"] = std::string(301, 'x'); }},
      {"artist missing", [](Json& m) { m["playback"].erase("artist"); }},
      {"cover missing", [](Json& m) { m["playback"].erase("cover"); }},
      {"cover of 2049 characters",
       [](Json& m) { m["playback"]["cover"] = "https://img.example/" + std::string(2029, 'c'); }},
      {"cover on http", [](Json& m) { m["playback"]["cover"] = "http://img.example/c.jpg"; }},
      {"cover on port 8443", [](Json& m) { m["playback"]["cover"] = "https://img.example:8443/c.jpg"; }},
      {"cover with user", [](Json& m) { m["playback"]["cover"] = "https://u@img.example/c.jpg"; }},
      {"duration -1", [](Json& m) { m["playback"]["duration"] = -1; }},
      {"duration 86401", [](Json& m) { m["playback"]["duration"] = 86401; }},
      {"duration a Boolean", [](Json& m) { m["playback"]["duration"] = true; }},
      {"duration missing", [](Json& m) { m["playback"].erase("duration"); }},
      {"position a text", [](Json& m) { m["playback"]["position"] = "5"; }},
      {"position a Boolean", [](Json& m) { m["playback"]["position"] = false; }},
      {"position -1", [](Json& m) { m["playback"]["position"] = -1; }},
      {"position 86401", [](Json& m) { m["playback"]["position"] = 86401; }},
      {"playing a number", [](Json& m) { m["playback"]["playing"] = 0; }},
      {"playing missing", [](Json& m) { m["playback"].erase("playing"); }},
  };
  for (const Case& c : cases) EXPECT_FALSE(snapshotWith(c.edit)) << c.flaw;
  // A message that is no object at all must give an empty result, not an exception: the lookup of
  // "roomId" finds nothing and make() stops there.
  for (const Json& notAnObject : {Json(), Json::array(), Json("roomOwner"), Json(1)}) {
    EXPECT_FALSE(NativeRoomTransport::make(notAnObject)) << notAnObject.dump();
  }
}

TEST(NativeRoomTransport, AcceptsBoundaryValues) {
  // Values on the accepted side of each limit, the counterparts of the rows refused above.
  // 9007199254740991 is 2^53 - 1, one below the refused 2^53; it is written as a double, so a
  // whole number in floating-point form must be taken as well. The cover with 2028 added
  // characters is exactly 2048 long.
  const Edit cases[] = {
      [](Json& m) { m["active"] = false; },
      [](Json& m) { m["epoch"] = 9007199254740991.0; },
      [](Json& m) { m["revision"] = 9007199254740991.0; },
      [](Json& m) {
        // Both sit on the inclusive limit; seconds() checks each one before the position is capped
        // at the duration.
        m["playback"]["duration"] = 86400;
        m["playback"]["position"] = 86400;
      },
      [](Json& m) { m["playback"]["url"] = ""; },
      [](Json& m) { m["playback"]["cover"] = ""; },
      [](Json& m) { m["playback"]["cover"] = "https://any.host.example:443/c.jpg"; },
      [](Json& m) { m["playback"]["cover"] = "https://img.example/" + std::string(2028, 'c'); },
      [](Json& m) { m["playback"]["title"] = std::string(300, 'x'); },
      // Each "e" + combining acute is one character.
      [](Json& m) {
        std::string t;
        // Each turn adds 3 bytes and 2 code points but one grapheme. The title ends at 900 bytes
        // and 600 code points, so it passes only if the limit of 300 counts graphemes.
        for (int i = 0; i < 300; ++i) t += "e\xCC\x81";
        m["playback"]["title"] = t;
      },
      [](Json& m) {
        // `v` refers to the element inside the message, so this turns off all five flags in place.
        // That is still valid, as make() asks for Booleans and not for at least one true.
        for (auto& [k, v] : m["capabilities"].items()) v = false;
      },
  };
  int row = 0;
  for (const Edit& edit : cases) EXPECT_TRUE(snapshotWith(edit)) << "row " << row++;
}

TEST(NativeRoomTransport, CapsPositionAtAPositiveDuration) {
  struct Case {
    double duration, position, want;
  };
  // The three rows are a position above the duration, a duration of 0 that sets no cap, and a
  // position already below the duration.
  for (const Case c : {Case{100, 150, 100}, Case{0, 150, 150}, Case{100, 40, 40}}) {
    const auto s = snapshotWith([&](Json& m) {
      m["playback"]["duration"] = c.duration;
      m["playback"]["position"] = c.position;
    });
    // Must be ASSERT: the next line dereferences the snapshot, and an empty one has to end the
    // test first.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->position, c.want) << c.duration << " " << c.position;
  }
}

TEST(NativeRoomTransport, MediaLinkRules) {
  struct Case {
    std::string url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://soundcloud.com/artist/track", true},
      {"https://soundcloud.com/artist/track/", true},
      {"https://www.soundcloud.com/a-b/c_d", true},
      {"https://m.soundcloud.com/artist/track", true},
      {"https://soundcloud.com/artist/track?x=1", false},  // query
      {"https://soundcloud.com/artist/track?", false},     // empty query still a query
      {"https://soundcloud.com/artist/track/more", false}, // third segment
      {"https://soundcloud.com/artist", false},            // one segment
      {"https://soundcloud.com:443/artist/track", false},  // explicit port
      {"https://u@soundcloud.com/artist/track", false},    // user
      {"https://soundcloud.com/artist/track#t", false},    // fragment
      {" https://soundcloud.com/artist/track", false},     // leading space
      {"https://SoundCloud.com/artist/track", false},      // host case
      {"http://soundcloud.com/artist/track", false},       // scheme
      {"https://soundcloud.com/" + std::string(238, 'a') + "/" + std::string(238, 'b'), true},  // 500
      {"https://soundcloud.com/" + std::string(239, 'a') + "/" + std::string(238, 'b'), false}, // 501
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", true},
      {"https://youtube.com/watch?v=dQw4w9WgXcQ", true},
      {"https://music.youtube.com/watch?v=a_b-c1234XY", true},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=30", false},  // second item
      {"https://www.youtube.com/watch?v=dQw4w9WgXc", false},        // 10 characters
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQQ", false},      // 12 characters
      {"https://www.youtube.com/watch?v=dQw4w9WgX.Q", false},       // stray character
      {"https://www.youtube.com/watch?w=dQw4w9WgXcQ", false},       // wrong name
      {"https://www.youtube.com/watch?v", false},                   // no value
      {"https://www.youtube.com/watch/?v=dQw4w9WgXcQ", false},      // path not exactly /watch
      {"https://soundcloud.com/watch?v=dQw4w9WgXcQ", false},        // SoundCloud host with a query
  };
  for (const Case& c : cases) {
    // Only the link changes, so whether a snapshot comes back shows the verdict of the link rules
    // alone.
    const auto s = snapshotWith([&](Json& m) { m["playback"]["url"] = c.url; });
    EXPECT_EQ(s.has_value(), c.accepted) << c.url;
  }
}

TEST(NativeRoomTransport, BooleanTellsBooleansFromNumbers) {
  // Json keeps the type it is built from: 1 and 0 stay numbers and "true" stays a text.
  const Json t = true, f = false, one = 1, zero = 0, text = "true";
  EXPECT_EQ(NativeRoomTransport::boolean(&t), true);
  // Compared with false on purpose: EXPECT_FALSE would also pass for an empty optional, which is
  // what the rows below look for.
  EXPECT_EQ(NativeRoomTransport::boolean(&f), false);
  EXPECT_FALSE(NativeRoomTransport::boolean(&one));
  EXPECT_FALSE(NativeRoomTransport::boolean(&zero));
  EXPECT_FALSE(NativeRoomTransport::boolean(&text));
  // A null pointer is how a missing field arrives, since make() passes the result of field()
  // straight in.
  EXPECT_FALSE(NativeRoomTransport::boolean(nullptr));
}

TEST(NativeRoomTransport, EqualityAndMatching) {
  const auto a = NativeRoomTransport::make(snapshotMessage());
  // Same room, document and epoch as `a`, but another playback state: the two are unequal although
  // they have the same owner.
  const auto b = snapshotWith([](Json& m) { m["playback"]["playing"] = false; });
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*a, *NativeRoomTransport::make(snapshotMessage()));

  Json reply = a->owner();
  reply["revision"] = 1;  // not compared
  EXPECT_TRUE(a->matches(reply));
  // Each edit spoils one part of the owner: another epoch, the right epoch as a text, a missing
  // document, and a well-formed id of a different room.
  const Edit refused[] = {
      [](Json& r) { r["epoch"] = 4; },
      [](Json& r) { r["epoch"] = "3"; },
      [](Json& r) { r.erase("documentId"); },
      [](Json& r) { r["roomId"] = "ffffffffffffffffffffffffffffffff"; },
  };
  for (const Edit& edit : refused) {
    // Starts from a fresh owner each time, so that every refusal comes from one edit.
    Json r = a->owner();
    edit(r);
    EXPECT_FALSE(a->matches(r)) << r.dump();
  }
}

// A pause command created at `now`, in seconds, for the base snapshot. It carries no value, and
// the ids and the 8 passed here come back in detail() as "id", "clientId" and "requestId".
// Dereferencing the snapshot relies on the base message being valid.
NativeRoomCommand pauseCommand(double now) {
  return NativeRoomCommand("c1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", "pause", std::nullopt, 4,
                           "b1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", 8, *NativeRoomTransport::make(snapshotMessage()),
                           now);
}

// A command created at 100 can be acknowledged until 103. An acknowledgement in time moves the
// deadline to 60 s after itself, at most 163: 102 gives 162, and 103 gives 163, right on the cap.
// A late time or NaN is refused and leaves the deadline at 103.
TEST(NativeRoomCommand, DeadlinesOfAcknowledgement) {
  struct Case {
    double acceptAt;
    bool accepted;
    double deadline;
  };
  const Case cases[] = {
      {102, true, 162},    // 60 s from the acknowledgement
      {103, true, 163},    // the deadline itself is in time; 63 s from creation caps it
      {103.5, false, 103}, // too late: nothing changes
      {std::nan(""), false, 103},
  };
  for (const Case& c : cases) {
    // A new command for each row, because acceptDelivery() changes the deadline it is tested
    // against.
    NativeRoomCommand command = pauseCommand(100);
    EXPECT_EQ(command.deadline, 103);
    EXPECT_EQ(command.acceptDelivery(c.acceptAt), c.accepted) << c.acceptAt;
    EXPECT_EQ(command.deadline, c.deadline) << c.acceptAt;
    EXPECT_EQ(command.acceptedDelivery, c.accepted);
  }
  NativeRoomCommand command = pauseCommand(100);
  ASSERT_TRUE(command.acceptDelivery(102));
  // A repeated acknowledgement within the deadline succeeds but does not extend it: 150 leaves 162
  // as it was. After 162 even an already accepted command is refused.
  EXPECT_TRUE(command.acceptDelivery(150));
  EXPECT_EQ(command.deadline, 162);
  EXPECT_FALSE(command.acceptDelivery(162.5));
}

TEST(NativeRoomCommand, DetailKeys) {
  const NativeRoomCommand pause = pauseCommand(100);
  // The text starts with the three keys of the snapshot's owner(), in the same order, and has no
  // "value" key because the command holds none.
  EXPECT_EQ(pause.detail().dump(),
            R"({"roomId":"0123456789abcdef0123456789abcdef","documentId":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",)"
            R"("epoch":3,"id":"c1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d","command":"pause",)"
            R"("clientId":"b1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d","requestId":8})");
  NativeRoomCommand seek = pause;
  seek.command = "seek";
  seek.value = 42.5;
  // The seven keys of the pause command plus "value".
  EXPECT_EQ(seek.detail().size(), 8u);
  EXPECT_EQ(seek.detail()["value"], 42.5);
}

TEST(NativeRoomDelivery, RoomEventsReachABackgroundPage) {
  struct Case {
    const char* event;
    bool active, ready, trusted, offline, want;
  };
  // Columns after the event are active, ready, trusted, offline and the wanted result. The first
  // four rows show that only an ordinary event depends on the active application. The last four
  // break one page condition each while the application is active, so the refusal cannot come from
  // the background rule.
  const Case cases[] = {
      {"room-command", false, true, true, false, true},
      {"room-command-result", false, true, true, false, true},
      {"playback", false, true, true, false, false},
      {"playback", true, true, true, false, true},
      {"room-command", true, true, true, true, false},   // offline
      {"room-command", true, false, true, false, false}, // page loading
      {"room-command", true, true, false, false, false}, // untrusted parent
      {"playback", true, true, true, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NativeRoomDelivery::mayEvaluate(c.event, c.active, c.ready, c.trusted, c.offline), c.want)
        << c.event << c.active << c.ready << c.trusted << c.offline;
  }
}

}  // namespace
}  // namespace harmonova
