// AppShell: thousands of random and mutated messages through the bridge. None
// may crash the shell, and every one the gate, the identity rules or the
// client intent must refuse changes nothing the page or the screens can see.
// Seeded, so a failure repeats; bounded in count.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "shell/app_shell_test_fixture.h"

namespace harmonova::testing {
namespace {

// Drives one rig through a seeded stream of messages and compares its snapshots before and after
// each refused one. Fuzzer builds fresh JSON trees or damages the messages from seeds(), and
// mustRefuse() predicts from the body, the frame and the earlier capabilities whether the shell
// has to turn the message away. The rig is kept for the whole loop, so an accepted message changes
// the state that later ones are judged by.
constexpr int kMessages = 10000;

// The list includes near misses: "Play" differs from "play" in case alone, and "" is still a
// string, so it passes the type check on the action in mustRefuse().
const char* const kActions[] = {"roomOwner", "roomCommandResult", "effects", "rate",     "capabilities",
                                "exportProfile", "queue", "play", "pause", "resume", "stop", "seek", "volume",
                                "sleep", "download", "importAudio", "removeDownload", "downloads", "login", "Play",
                                "", "unknown"};
const char* const kKeys[] = {"action", "clientId", "requestId", "handshake", "tracks", "index", "repeat", "shuffle",
                             "queueIndex", "position", "value", "minutes", "track", "id", "revision", "config",
                             "json", "filename", "operationId", "title", "artist", "audioUrl", "duration", "source",
                             "local", "url", "cover", "ok", "pending", "error", "preservesPitch", "extra"};

class Fuzzer {
 public:
  explicit Fuzzer(std::uint64_t seed) : random_(seed) {}

  // n must be at least 1, since the range 0 to n - 1 would otherwise be upside down; callers with
  // a size check for empty first.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool chance(int percent) { return below(100) < percent; }

  Json value(int depth = 0) {
    // From depth 3 on, the draw leaves out the list and the object, which ends the recursion.
    switch (below(depth > 2 ? 7 : 9)) {
      case 0: return nullptr;
      case 1: return chance(50);
      case 2: {
        const std::int64_t ints[] = {0, 1, -1, 2, 15, 199, 200, 9007199254740991, 9007199254740992,
                                     INT64_MAX, INT64_MIN};
        // The bound must match the array's length: a larger one reads past the end, a smaller one
        // leaves the last entries undrawn.
        return ints[below(11)];
      }
      case 3: {
        const double reals[] = {0.5, -0.0, 1.0, 15.0, 86400.5, 1e308, -1e-300, 3.25};
        return reals[below(8)];
      }
      case 4: return kActions[below(std::size(kActions))];
      case 5: {
        const std::string texts[] = {"", std::string(1000, 'a'), "Сохранено 🎵", kClient, kOtherClient,
                                     kOrigin + "/music/audio/1/0123456789abcdef01234567.mp3", "local:" + kClient,
                                     "Harmonova-profile-2026-01-31.json"};
        return texts[below(8)];
      }
      // One digit repeated one to eight times: draws of 2 and 7 give "777".
      case 6: return std::string(1 + below(8), static_cast<char>('0' + below(10)));
      case 7: {
        Json list = Json::array();
        // Stream ids stay within 1 to 9, the ids for which the test registers replies that never
        // come; widen both together.
        for (int i = below(4); i > 0; --i) list.push_back(chance(50) ? streamObject(std::to_string(1 + below(9)))
                                                                      : value(depth + 1));
        return list;
      }
      default: {
        Json object = Json::object();
        for (int i = below(4); i > 0; --i) object[kKeys[below(std::size(kKeys))]] = value(depth + 1);
        return object;
      }
    }
  }

  Json mutated(Json message) {
    for (int i = 1 + below(3); i > 0; --i) {
      switch (below(4)) {
        case 0:
          if (!message.empty()) message.erase(std::next(message.begin(), below(static_cast<int>(message.size()))).key());
          break;
        case 1: message[kKeys[below(std::size(kKeys))]] = value(); break;
        case 2: message["action"] = kActions[below(std::size(kActions))]; break;
        // 0 to 7 surrounds the request 1 bound at the start, so older, equal and newer requests
        // all occur.
        default: message["requestId"] = below(8); break;
      }
    }
    return message;
  }

  std::string garbled(std::string text) {
    for (int i = 1 + below(4); i > 0 && !text.empty(); --i) {
      const auto at = static_cast<std::size_t>(below(static_cast<int>(text.size())));
      switch (below(3)) {
        case 0: text.erase(at, 1); break;
        // A lone 0x80 among ASCII is not valid UTF-8, so the parser also meets broken encoding,
        // not just broken syntax.
        case 1: text.insert(at, 1, "{}[]\",:0\\\x80"[below(10)]); break;
        default: text[at] = static_cast<char>(below(256)); break;
      }
    }
    return text;
  }

 private:
  // All draws share this engine, so one added or removed draw changes everything after it, even
  // with the same seed.
  std::mt19937_64 random_;
};

// Good messages of every action, from kClient.
std::vector<Json> seeds() {
  const Json track = streamObject("7");
  std::vector<Json> out = {
      ShellRig::message("queue", {{"tracks", Json::array({track})}, {"index", 0}, {"repeat", "all"},
                                  {"shuffle", false}, {"handshake", true}}),
      ShellRig::message("play", track),
      ShellRig::message("pause"),
      ShellRig::message("resume"),
      ShellRig::message("stop"),
      ShellRig::message("seek", {{"position", 12}}),
      ShellRig::message("volume", {{"value", 0.5}}),
      ShellRig::message("sleep", {{"minutes", 15}}),
      ShellRig::message("download", {{"track", track}}),
      ShellRig::message("removeDownload", {{"id", "7"}}),
      ShellRig::message("downloads"),
      ShellRig::message("importAudio"),
      ShellRig::message("login"),
      ShellRig::message("capabilities"),
      ShellRig::message("effects", {{"revision", 1}, {"config", Json::object()}}),
      ShellRig::message("rate", {{"value", 1.5}, {"revision", 1}, {"preservesPitch", true}}),
      ShellRig::message("exportProfile", {{"json", "{}"}, {"filename", "x"}, {"operationId", kClient}}),
      ShellRig::message("roomOwner", {{"roomId", "r"}}),
      ShellRig::message("roomCommandResult", {{"id", "c"}, {"ok", true}}),
  };
  return out;
}

// Whether the bridge must refuse `body` from `frame` outright, read from the
// rules rather than from the dispatcher.
bool mustRefuse(const std::optional<std::string>& body, const ScriptFrame& frame, const Json& capabilities) {
  // True has to be certain, because the test then demands an unchanged snapshot. False promises
  // nothing: the shell may still refuse, and the test checks only that it survives.
  if (!frame.isMainFrame || frame.origin.host != MediaPolicy::origin().host() || !body) return true;
  const std::optional<Json> message = parseJson(*body, 512);
  if (!message || !message->is_object()) return true;
  const Json* action = field(*message, "action");
  if (action == nullptr || !action->is_string()) return true;
  const Json* client = field(*message, "clientId");
  const Json* request = field(*message, "requestId");
  const std::optional<std::int64_t> number = MediaPolicy::requestID(request);
  const bool identity = client != nullptr && client->is_string() && number;
  // Identity is all or nothing: a clientId without a valid requestId is refused, while a message
  // with neither goes on as anonymous.
  if ((client != nullptr || request != nullptr) && !identity) return true;
  const Json* bound = field(capabilities, "clientId");
  // On a const Json, [] with a missing key is undefined, so requestId is read only once a bound
  // clientId has been found.
  const bool owner = identity && bound != nullptr && *bound == *client && capabilities["requestId"] == *number;
  const std::string name = *action;
  if (name == "roomOwner" || name == "roomCommandResult" || name == "capabilities" || name == "exportProfile" ||
      name == "effects") {
    // These actions need the exact bound request: with request 1 bound, the same client's request
    // 2 is refused as well.
    return !owner;
  }
  if (name == "rate") return false;  // the player's own rules
  const bool handshake = name == "queue" && field(*message, "handshake") != nullptr;
  if (!identity) return bound != nullptr;
  // A client that is not the bound one gets in by a handshake alone, even when nobody is bound
  // yet.
  if (bound == nullptr || *bound != *client) return !handshake;
  // The bound client may repeat its request or move on: with 3 bound, 2 is refused but 3 and 4 are
  // not.
  return *number < capabilities["requestId"].get<std::int64_t>();
}

TEST(AppShellFuzz, RandomAndMutatedMessagesNeverCrashAndRefusalsChangeNothing) {
  ShellRig rig;
  // A login started by a message waits for the service for ever: its outcome
  // never lands in the middle of a later message.
  // So does a download (one job per track id at a time, so one request each).
  const FakeHttpReply never{.status = 200, .delay = std::chrono::hours(24)};
  for (int i = 0; i < kMessages / 4; ++i) rig.http.reply(kOrigin + "/api/desktop/start", never);
  for (int id = 1; id <= 9; ++id) {
    const std::string audio = streamObject(std::to_string(id))["audioUrl"];
    rig.http.reply(audio, never);
    rig.http.reply(kOrigin + "/music/prepare/" + std::to_string(id) + "/0123456789abcdef01234567", never);
  }
  rig.startLoaded();
  rig.handshake();
  Fuzzer fuzz(20261226);
  const std::vector<Json> good = seeds();
  const std::string host = MediaPolicy::origin().host();
  int refused = 0;
  for (int i = 0; i < kMessages; ++i) {
    std::optional<std::string> body;
    switch (fuzz.below(10)) {
      case 0: body = fuzz.value().dump(); break;
      // Damage is done to the dumped text, since dump() throws on strings that are not valid UTF-8
      // and the bad bytes are meant for the shell's parser.
      case 1: body = fuzz.garbled(good[fuzz.below(static_cast<int>(good.size()))].dump()); break;
      case 2: body = std::nullopt; break;
      // Seven in ten bodies are mutated seeds, close enough to valid ones to get beyond the
      // parsing checks.
      default: body = fuzz.mutated(good[fuzz.below(static_cast<int>(good.size()))]).dump(); break;
    }
    ScriptFrame frame = FakeWebView::frame(kApp);
    switch (fuzz.below(20)) {
      case 0: frame.isMainFrame = false; break;
      case 1: frame.origin.host = "outside.example"; break;
      default: break;
    }
    rig.view().clearRecords();
    const ShellSnapshot before = rig.snapshot();
    // Must come before the post: an accepted handshake changes the binding, and the message would
    // then be judged against its own effect.
    const bool refuse = mustRefuse(body, frame, before.player["capabilities"]);
    rig.view().postScriptMessage(body, frame);
    // Work the message queued has to finish first, or a late change would escape the comparison
    // and show up in the next one.
    rig.loop.runUntilIdle();
    if (refuse) {
      ++refused;
      ASSERT_EQ(rig.snapshot(), before) << "message " << i << ": " << body.value_or("(none)");
    }
    // Keep a sheet from blocking the rest of the run.
    if (rig.fileShare.shown()) rig.fileShare.close({});
    if (rig.picker.shown()) rig.picker.cancel();
    rig.loop.runUntilIdle();
  }
  // The run exercised both sides.
  EXPECT_GT(refused, kMessages / 4);
  EXPECT_LT(refused, kMessages);
}

}  // namespace
}  // namespace harmonova::testing
