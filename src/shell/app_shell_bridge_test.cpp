// AppShell: the bridge dispatcher, driven through the gate by a table of good
// and bad messages, each checked against the player's and the shell's state.
#include "shell/app_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "shell/app_shell_test_fixture.h"

namespace harmonova::testing {
namespace {

// Adds one probe to the shared fixture. With no bound client it yields a null value instead of
// failing.
class AppShellBridgeTest : public AppShellTest {
 protected:
  // The bound client's request number, as the capabilities tell it.
  Json boundRequest() { return shell->player().capabilities().value("requestId", Json()); }
};

const Json kTrack = streamObject("42");

// Entries of `extra` replace the track's own, so a row can spoil a single field, as {"id", "x y"}
// does. The default request is 2, the next number after the handshake's 1.
Json playMessage(Json extra = Json::object(), std::int64_t request = 2) {
  Json fields = kTrack;
  for (const auto& [key, value] : extra.items()) fields[key] = value;
  return ShellRig::message("play", fields, kClient, request);
}

TEST_F(AppShellBridgeTest, TheGateHearsOnlyTheMainFrameOfABridgePageOnTheServiceOrigin) {
  startLoaded();
  handshake();
  // Taken from the policy, so that the rows below differ from the real origin only where they mean
  // to.
  const std::string host = MediaPolicy::origin().host();
  struct Case {
    const char* name;
    ScriptFrame frame;
    bool heard;
  };
  // Builds a main frame, so each refused row made with it fails for its origin or its address and
  // not for being a subframe.
  auto frame = [](std::string scheme, std::string h, std::uint16_t port, std::string url) {
    return ScriptFrame{true, {std::move(scheme), std::move(h), port}, std::move(url)};
  };
  const Case cases[] = {
      {"subframe of the service", FakeWebView::frame(kApp, false), false},
      {"other origin", frame("https", "outside.example", 0, kApp), false},
      {"plain http", frame("http", host, 0, kApp), false},
      {"another port", frame("https", host, 8443, kApp), false},
      {"page outside /app", frame("https", host, 0, kOrigin + "/login"), false},
      {"no document", ScriptFrame{true, {"https", host, 0}, std::nullopt}, false},
      {"port 443 stated", frame("https", host, 443, kApp), true},
  };
  // Every row takes a new number, although refused rows must not use theirs up. The last row posts
  // 8 while the bound number is still 1, so it also shows that gaps are accepted.
  std::int64_t request = 2;
  for (const Case& c : cases) {
    const ShellSnapshot before = snapshot();
    post(playMessage({}, request++), c.frame);
    if (c.heard) {
      EXPECT_EQ(shell->player().current()->value_or(*SavedTrack::make(streamObject("0"))).id(), "42") << c.name;
    } else {
      // The snapshot includes the bound request number, so a message that was counted but
      // otherwise did nothing would show up here too.
      EXPECT_EQ(snapshot(), before) << c.name;
    }
  }
}

TEST_F(AppShellBridgeTest, BodiesAndIdentitiesThatFailTheirChecksChangeNothing) {
  startLoaded();
  handshake();
  // The first rows fail as JSON, as an object or on "action"; the raw strings fail on identity
  // alone. They give half an identity, or a number outside 1 to 2^53 - 1: 9007199254740992 is
  // 2^53, one too many.
  const char* bodies[] = {
      "[1]", "\"pause\"", "null", "7", "{\"action\":5}", "{\"noAction\":\"play\"}", "not json",
      R"({"action":"pause","clientId":null})",
      R"({"action":"pause","requestId":5})",
      R"({"action":"pause","clientId":"0f8fad5b-d9cb-469f-a165-70867728950e","requestId":0})",
      R"({"action":"pause","clientId":"0f8fad5b-d9cb-469f-a165-70867728950e","requestId":9007199254740992})",
      R"({"action":"pause","clientId":"0f8fad5b-d9cb-469f-a165-70867728950e","requestId":1.5})",
      R"({"action":"pause","clientId":"0f8fad5b-d9cb-469f-a165-70867728950e","requestId":true})",
  };
  for (const char* body : bodies) {
    const ShellSnapshot before = snapshot();
    // Posted as raw text, because some of these bodies are not JSON and could not pass through a
    // helper that takes a Json value.
    view().postScriptMessage(std::string(body), FakeWebView::frame(kApp));
    // Runs whatever the message may have queued, so that a late effect would still be caught by
    // the comparison.
    loop.runUntilIdle();
    EXPECT_EQ(snapshot(), before) << body;
  }
  const ShellSnapshot before = snapshot();
  view().postScriptMessage(std::nullopt, FakeWebView::frame(kApp));  // a value with no JSON form
  loop.runUntilIdle();
  EXPECT_EQ(snapshot(), before);
}

TEST_F(AppShellBridgeTest, TheClientIntentCountsEveryGeneralMessageBeforeItsFields) {
  // No handshake here, unlike the other tests: the first two steps depend on no client being
  // bound.
  startLoaded();
  // Without identity, while nobody is bound: taken.
  post(Json{{"action", "play"}, {"id", "1"}, {"title", "t"}, {"audioUrl", streamObject("1")["audioUrl"]}});
  EXPECT_EQ(shell->player().current()->value().id(), "1");
  // With an identity but no handshake: nobody is bound, so it is refused.
  ShellSnapshot before = snapshot();
  // The identity itself is well formed; only the missing handshake keeps it from binding.
  post(playMessage({}, 1));
  EXPECT_EQ(snapshot(), before);

  // A handshake binds the client even when its queue is refused (201 tracks).
  Json tracks = Json::array();
  // One more than the dispatcher's limit of 200, with every entry valid, so that only the size can
  // refuse the queue.
  for (int i = 0; i < 201; ++i) tracks.push_back(streamObject(std::to_string(i + 1)));
  // The handshake is sent as 1, which checkedBool() reads as true. The binding happens before the
  // tracks are looked at, which is why it survives the refusal.
  post(message("queue", {{"tracks", tracks}, {"index", 0}, {"repeat", "off"}, {"shuffle", false}, {"handshake", 1}}));
  EXPECT_EQ(shell->player().capabilities().value("clientId", ""), kClient);
  EXPECT_EQ(boundRequest(), 1);

  // Without identity once a client is bound: refused.
  before = snapshot();
  // The same kind of message was taken at the start of this test; the binding in between makes the
  // difference.
  post(Json{{"action", "pause"}});
  EXPECT_EQ(snapshot(), before);
  // An unknown action from the owner raises its request number and does nothing else.
  post(message("noSuchAction", {}, kClient, 5));
  // The number jumps from 1 straight to 5: it has to move forward, not by one.
  EXPECT_EQ(boundRequest(), 5);
  // A request number that goes backwards, or another client without a handshake: refused.
  before = snapshot();
  // 4 is below the bound 5. The other client's 9 is higher and is refused all the same, because a
  // high number does not replace a handshake.
  post(playMessage({}, 4));
  post(message("play", kTrack, kOtherClient, 9));
  EXPECT_EQ(snapshot(), before);
}

// Every action's fields. Each row runs on a fresh, loaded shell whose client
// is bound at request 1; the row's setup messages go first, then its message.
// `counted`: refused after the client intent took it (the request number is 2
// and nothing else changed); `untouched`: refused before (nothing changed at
// all); `check`: accepted, and the check says what it did.
TEST(AppShellBridge, ActionFieldsTable) {
  enum class Expect { check, counted, untouched };
  // Rows fill these fields by position, so their order matters. A row that needs only `arrange`
  // passes {} for `setup` and, if it expects a refusal, nullptr for `check`.
  struct Case {
    const char* name;
    Json message;
    Expect expect = Expect::check;
    std::function<void(ShellRig&)> check = nullptr;
    std::vector<Json> setup = {};
    // Runs before the shell is built.
    std::function<void(ShellRig&)> arrange = nullptr;
  };
  // Request 2 is what the `counted` branch below looks for. Rows whose setup already reached 2 may
  // build their message with 3 instead.
  const auto general = [](std::string action, Json fields = Json::object()) {
    return ShellRig::message(std::move(action), std::move(fields), kClient, 2);
  };
  // Repeats the bound number 1 exactly, as owner actions must.
  const auto owner = [](std::string action, Json fields = Json::object(), const std::string& client = kClient) {
    return ShellRig::message(std::move(action), std::move(fields), client, 1);
  };
  // "" stands for no current track, so the stop row can compare it like any other id.
  const auto current = [](ShellRig& t) -> std::string {
    return t.shell->player().current()->has_value() ? (*t.shell->player().current())->id() : "";
  };
  // Matches the recorded call as whole text, number format included, as in "volume 0.25".
  const auto called = [](ShellRig& t, const std::string& call) {
    const auto& calls = t.systemPlayer.calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  };
  // Without events this gives a null value, so the row fails on its comparison rather than on
  // back() of an empty vector.
  const auto lastPlayback = [](ShellRig& t) {
    const std::vector<Json> playback = t.pageEvents("playback");
    return playback.empty() ? Json() : playback.back();
  };
  const auto lastDownload = [](ShellRig& t) {
    const std::vector<Json> downloads = t.pageEvents("download");
    return downloads.empty() ? Json() : downloads.back();
  };
  // One saved track makes both outcomes visible: the list has size 1, and a removal leaves the
  // library empty.
  const auto saved = [](ShellRig& t) { t.saveLibrary({*SavedTrack::make(streamObject("42"))}); };
  // The service never answers a download: it stays "loading".
  const auto stalledService = [](ShellRig& t) {
    // Both addresses are stalled, the track's own and the prepare one, so the download cannot
    // finish by either route before the check.
    for (const std::string& url : {std::string(kTrack["audioUrl"]), kOrigin + "/music/prepare/42/0123456789abcdef01234567"}) {
      t.http.reply(url, {.status = 200, .delay = std::chrono::hours(24)});
    }
  };
  // A valid queue. Each row changes one key of it, so a refusal can have only that key as its
  // cause.
  const Json queueFields = {{"tracks", Json::array({kTrack})}, {"index", 0}, {"repeat", "all"}, {"shuffle", false}};
  const auto queueWith = [&](const char* key, Json value) {
    Json fields = queueFields;
    // A discarded value means that the key is to be erased. Null could not serve as the mark,
    // since a key holding null is still present.
    if (value.is_discarded()) {
      fields.erase(key);
    } else {
      fields[key] = std::move(value);
    }
    return ShellRig::message("queue", fields, kClient, 2);
  };
  // The accepted effects row uses this as it stands; the refused one differs by a single key,
  // which shows that extra keys are not ignored.
  const Json schema1 = Json::parse(R"({"enabled":true,"gains":[1,-2,3,-4,5],"preampDb":-3})");
  Json schema1Extra = schema1;
  schema1Extra["reverb"] = 0.5;  // a key schema 1 does not have
  // Carries request 2. The pause row posts 2 again after it and is still heard, so an equal number
  // is accepted and only a lower one is refused.
  const Json playing42 = playMessage({}, 2);
  // The mark that makes queueWith() erase the key; the row with "repeat" missing uses it.
  const Json day = Json::value_t::discarded;

  // Booleans and numbers mix differently by field. Volume takes true as 1 and shuffle takes 0 as
  // false, but shuffle refuses 2, sleep refuses true, and the rate's preservesPitch refuses 1.
  // Positions are bent rather than refused: 90000 seconds becomes 86400, one day, and a missing
  // one becomes 0. A change to a shared check can shift several of these rows.
  const Case cases[] = {
      {"play", playing42, Expect::check, [&](ShellRig& t) { EXPECT_EQ(current(t), "42"); }},
      {"play an index past the empty queue", playMessage({{"queueIndex", 0}}), Expect::counted},
      {"play index 200", playMessage({{"queueIndex", 200}}), Expect::counted},
      {"play index null", playMessage({{"queueIndex", nullptr}}), Expect::counted},
      {"play index true", playMessage({{"queueIndex", true}}), Expect::counted},
      {"play a refused track", playMessage({{"id", "x y"}}), Expect::counted},
      {"play a long title", playMessage({{"title", std::string(400, 'x')}}), Expect::check,
       [&](ShellRig& t) {
         // Stops this check before the next line dereferences the current track.
         ASSERT_EQ(current(t), "42");
         EXPECT_EQ((*t.shell->player().current())->title(), std::string(300, 'x'));  // capped, not refused
       }},
      {"queue, then play its entry", queueWith("shuffle", 0), Expect::check,  // 0 reads as false
       [&](ShellRig& t) {
         // Index 0 was refused in an earlier row because the queue was empty; with one entry
         // queued it is valid. The queue message used request 2, so this one takes 3.
         t.post(playMessage({{"queueIndex", 0}}, 3));
         EXPECT_EQ(current(t), "42");
       }},
      {"queue shuffle 2", queueWith("shuffle", 2), Expect::counted},
      {"queue index 0.5", queueWith("index", 0.5), Expect::counted},
      {"queue repeat missing", queueWith("repeat", day), Expect::counted},
      {"queue of numbers", queueWith("tracks", Json::array({1})), Expect::counted},
      {"queue with one bad track", queueWith("tracks", Json::array({kTrack, Json{{"id", "?"}}})), Expect::counted},
      {"pause", general("pause"), Expect::check, [&](ShellRig& t) { EXPECT_EQ(*t.shell->player().state(), "paused"); },
       {playing42}},
      {"resume", ShellRig::message("resume", {}, kClient, 3), Expect::check,
       [&](ShellRig& t) { EXPECT_EQ(*t.shell->player().state(), "playing"); },
       {playing42, ShellRig::message("pause", {}, kClient, 2)}},
      {"stop", ShellRig::message("stop", {}, kClient, 3), Expect::check, [&](ShellRig& t) { EXPECT_EQ(current(t), ""); },
       {playing42}},
      {"seek beyond a day", general("seek", {{"position", 90000}}), Expect::check,
       [&](ShellRig& t) { EXPECT_EQ(*t.shell->player().playbackPosition(), 86400); }},
      {"seek without a position", ShellRig::message("seek", {}, kClient, 3), Expect::check,
       [&](ShellRig& t) { EXPECT_EQ(*t.shell->player().playbackPosition(), 0); },
       {general("seek", {{"position", 50}})}},
      {"volume", general("volume", {{"value", 0.25}}), Expect::check,
       [&](ShellRig& t) { EXPECT_TRUE(called(t, "volume 0.25")); }},
      {"volume true reads as 1", general("volume", {{"value", true}}), Expect::check,
       [&](ShellRig& t) { EXPECT_TRUE(called(t, "volume 1")); }},
      {"volume as text", general("volume", {{"value", "0.5"}}), Expect::counted},
      {"sleep 15.0", general("sleep", {{"minutes", 15.0}}), Expect::check,
       [&](ShellRig& t) { EXPECT_EQ(lastPlayback(t)["sleepDeadline"], t.wallClock.nowMilliseconds() + 15 * 60000); }},
      {"sleep 20", general("sleep", {{"minutes", 20}}), Expect::counted},
      {"sleep as text", general("sleep", {{"minutes", "15"}}), Expect::counted},
      {"sleep true", general("sleep", {{"minutes", true}}), Expect::counted},
      {"download", general("download", {{"track", kTrack}}), Expect::check,
       [&](ShellRig& t) {
         EXPECT_EQ(lastDownload(t)["id"], "42");
         EXPECT_EQ(lastDownload(t)["state"], "loading");
       },
       {}, stalledService},
      {"download without a track object", general("download", {{"track", "42"}}), Expect::counted},
      {"download of a refused track", general("download", {{"track", Json{{"id", "?"}}}}), Expect::counted},
      {"removeDownload", general("removeDownload", {{"id", "42"}}), Expect::check,
       [&](ShellRig& t) { EXPECT_TRUE(t.shell->player().tracks()->empty()); }, {}, saved},
      {"removeDownload with a numeric id", general("removeDownload", {{"id", 42}}), Expect::counted, nullptr, {}, saved},
      {"downloads", general("downloads"), Expect::check,
       [&](ShellRig& t) {
         const std::vector<std::string> names = t.pageEventNames();
         // Guards names.back() below, which needs at least one event.
         ASSERT_FALSE(names.empty());
         EXPECT_EQ(lastDownload(t)["state"], "list");
         EXPECT_EQ(lastDownload(t)["tracks"].size(), 1u);
         EXPECT_EQ(names.back(), "playback");  // the list, then the published state
       },
       {}, saved},
      {"importAudio", general("importAudio"), Expect::check, [&](ShellRig& t) { EXPECT_EQ(t.picker.presentations(), 1); }},
      {"login", general("login"), Expect::check, [&](ShellRig& t) { EXPECT_TRUE(t.shell->login().presented()); }},
      {"unknown", general("noSuchAction"), Expect::counted},
      {"effects", owner("effects", {{"revision", 1}, {"config", schema1}}), Expect::check,
       [&](ShellRig& t) { EXPECT_EQ(t.pageEvents("effects").back()["revision"], 1); }},
      {"effects with a key too many", owner("effects", {{"revision", 1}, {"config", schema1Extra}}), Expect::untouched},
      {"effects from another client", owner("effects", {{"revision", 1}, {"config", schema1}}, kOtherClient),
       Expect::untouched},
      {"effects revision 0", owner("effects", {{"revision", 0}, {"config", schema1}}), Expect::untouched},
      {"rate", owner("rate", {{"value", 1.5}, {"revision", 1}, {"preservesPitch", false}}), Expect::check,
       [&](ShellRig& t) { EXPECT_EQ(t.defaults.writes().size(), 1u); }},
      {"rate with 1 for a Boolean", owner("rate", {{"value", 1.5}, {"revision", 1}, {"preservesPitch", 1}}),
       Expect::untouched},
      {"rate from another client", owner("rate", {{"value", 1.5}, {"revision", 1}, {"preservesPitch", false}}, kOtherClient),
       Expect::untouched},
      {"roomOwner", roomMessage(), Expect::check, [&](ShellRig& t) { EXPECT_TRUE(t.shell->player().hasRoomOwner()); }},
      {"roomOwner from another client", roomMessage(kOtherClient), Expect::untouched},
      {"roomOwner at a later request", roomMessage(kClient, 2), Expect::untouched},  // owners keep their number
      {"roomCommandResult for no command", owner("roomCommandResult", {{"id", kOtherClient}, {"ok", true}}),
       Expect::untouched},
  };
  // A new rig for each row keeps bound clients, request numbers and saved state from leaking into
  // the next.
  for (const Case& c : cases) {
    ShellRig t;
    // Has to precede startLoaded(), so that the library and the service's replies are in place
    // when the shell starts.
    if (c.arrange) c.arrange(t);
    t.startLoaded();
    t.handshake();
    for (const Json& m : c.setup) t.post(m);
    // Taken after the setup messages, so only the row's own message can account for a difference.
    const ShellSnapshot before = t.snapshot();
    t.post(c.message);
    // Not const, because the `counted` branch edits it before comparing.
    ShellSnapshot after = t.snapshot();
    switch (c.expect) {
      case Expect::check: c.check(t); break;
      case Expect::untouched: EXPECT_EQ(after, before) << c.name; break;
      case Expect::counted:
        // First proves that the number rose to 2, then puts the old one back, so that the full
        // comparison covers everything else. A `counted` row must therefore post request 2.
        EXPECT_EQ(after.player["capabilities"]["requestId"], 2) << c.name;
        after.player["capabilities"]["requestId"] = before.player["capabilities"]["requestId"];
        EXPECT_EQ(after, before) << c.name;
        break;
    }
  }
}

TEST_F(AppShellBridgeTest, OwnerActionsNeedTheOwnersIdentity) {
  startLoaded();
  handshake();
  // Drops what loading and the handshake sent, so the emptiness check sees only the three messages
  // that follow.
  view().clearRecords();
  // Each of the three is wrong in one way: another client, a later number, no identity at all.
  post(message("capabilities", {}, kOtherClient, 1));
  post(message("capabilities", {}, kClient, 2));  // not the stored request number
  post(Json{{"action", "capabilities"}});
  EXPECT_TRUE(pageEvents("capabilities").empty());
  // Sent with the bound client and request 1. That it is answered also proves that the refused
  // request 2 did not raise the stored number.
  post(message("capabilities"));
  ASSERT_EQ(pageEvents("capabilities").size(), 1u);
  EXPECT_EQ(pageEvents("capabilities")[0]["clientId"], kClient);

  // Effects: identity, a revision 1 ... 2^53 - 1 and an object "config"; the
  // player then decides (exact key sets, ownership).
  const Json config = {{"enabled", true}};
  view().clearRecords();
  // These two keep a valid identity and spoil the revision and the config in turn; the third is
  // sound except for its missing identity.
  post(message("effects", {{"revision", 0}, {"config", config}}));
  post(message("effects", {{"revision", 1}, {"config", "x"}}));
  post(Json{{"action", "effects"}, {"revision", 1}, {"config", config}});
  EXPECT_TRUE(pageEvents("effects").empty());
}

TEST_F(AppShellBridgeTest, AnExportThatCannotStartAnswersOnceWithItsIdentityAndKeepsTheOwner) {
  startLoaded();
  handshake();
  const std::string operation = "2c1b4a9e-1f0d-4d8e-9a3b-5f6e7d8c9b0a";
  // Opens the sheet under request 1, and stays open until close() further down.
  post(exportMessage(operation));
  view().clearRecords();

  // A second export while the first sheet is open (the client has moved on to
  // request 2 meanwhile): refused by the share.
  post(message("noop", {}, kClient, 2));
  // 150 characters, so the expected event must carry it cut to 100.
  const std::string longOperation(150, 'o');
  // Request 2 is the bound number by now, so the message passes the ownership check and it is the
  // share that refuses.
  post(message("exportProfile", {{"json", kProfileDocument}, {"filename", "bad"}, {"operationId", longOperation}}, kClient, 2));
  // Comparing the whole vector proves that there is exactly one event, with these keys and no
  // others.
  EXPECT_EQ(pageEvents("profileExport"),
            (std::vector<Json>{{{"state", "error"},
                                {"operationId", std::string(100, 'o')},
                                {"error", "Сначала закрой предыдущее окно сохранения."},
                                {"clientId", kClient},
                                {"requestId", 2}}}));
  // Fields of the wrong kind: no event at all.
  post(message("exportProfile", {{"json", 1}, {"filename", "x"}, {"operationId", operation}}, kClient, 2));
  // Still the one event from before: a numeric "json" ends the export before the share is asked.
  EXPECT_EQ(pageEvents("profileExport").size(), 1u);

  // The first export's end still carries the first request's identity.
  fileShare.close({});
  loop.runUntilIdle();
  // Request 1 appears although the client is at 2. The refused export had replaced the stored
  // owner for a moment, and this shows that it was put back.
  EXPECT_EQ(pageEvents("profileExport").back(),
            (Json{{"state", "cancelled"}, {"operationId", operation}, {"clientId", kClient}, {"requestId", 1}}));

  // A failure that is no UserError gets the generic text.
  shareFiles.failNextCreate(std::errc::no_space_on_device);
  // Must use request 2, since 1 is no longer the bound number and would be dropped silently. The
  // earlier sheet is closed, so this export gets as far as creating its file.
  post(exportMessage(operation, 2));
  // The system's own error text does not reach the page; only the message of a UserError does.
  EXPECT_EQ(pageEvents("profileExport").back()["error"], "Не удалось открыть сохранение профиля. Повтори попытку.");
}

}  // namespace
}  // namespace harmonova::testing
