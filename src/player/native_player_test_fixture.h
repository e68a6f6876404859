// The fixture of the player's tests: one NativePlayer on the shared fakes, in
// virtual time on the manual loop, with every page event it sends recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "player/native_player.h"
#include "policy/media_policy.h"
#include "policy/saved_track.h"
#include "testing/fake_http_session_factory.h"
#include "testing/fake_player_platform.h"

namespace harmonova::testing {

using namespace std::chrono_literals;

inline const std::string kOrigin = MediaPolicy::origin().text();
inline const std::string kPage = "https://soundcloud.com/band/song";

// The service's audio URL of catalog track `id`, and its prepare endpoint.
inline std::string audioFor(const std::string& id) {
  return kOrigin + "/music/audio/" + id + "/0123456789abcdef01234567.mp3";
}
inline std::string prepareFor(const std::string& id) {
  return kOrigin + "/music/prepare/" + id + "/0123456789abcdef01234567";
}

inline SavedTrack trackFrom(const Json& dictionary) {
  std::optional<SavedTrack> track = SavedTrack::make(dictionary);
  if (!track) throw std::runtime_error("refused: " + dictionary.dump());
  return *track;
}

// A resolved stream of the catalog.
inline SavedTrack streamTrack(const std::string& id = "123", double duration = 200) {
  return trackFrom({{"id", id},
                    {"title", "Song " + id},
                    {"artist", "Band"},
                    {"audioUrl", audioFor(id)},
                    {"duration", duration},
                    {"url", "https://soundcloud.com/band/song-" + id}});
}

// A catalog reference by catalog id.
inline SavedTrack referenceTrack(const std::string& id = "123") {
  return trackFrom({{"id", id}, {"source", "catalog"}, {"audioUrl", ""}, {"url", "https://soundcloud.com/band/song-" + id}});
}

// An imported file's track.
inline SavedTrack localTrack(const std::string& uuid = "0123abcd-4567-89ef-0123-456789abcdef") {
  return *SavedTrack::imported("local:" + uuid, "Home", "Me", 100, "mp3");
}

// The catalog's reply for track `id`: the stream of streamTrack(id).
inline std::string catalogReply(const std::string& id = "123") {
  return Json{{"track", Json{{"id", id},
                             {"title", "Song " + id},
                             {"artist", "Band"},
                             {"duration", 200},
                             {"audioUrl", audioFor(id)},
                             {"url", "https://soundcloud.com/band/song-" + id}}}}
      .dump();
}

inline FakeHttpReply jsonReply(std::int64_t status, std::string body) {
  return FakeHttpReply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

// The prepare endpoint's "ready" for track `id`.
inline FakeHttpReply readyReply(const std::string& id = "123") {
  return jsonReply(200, Json{{"state", "ready"}, {"audioUrl", audioFor(id)}}.dump());
}

// Compares two JSON values as the page reads them: key order and the kind of
// number (0 or 0.0) do not count.
inline ::testing::AssertionResult sameJson(const Json& got, const Json& want) {
  if (nlohmann::json::parse(got.dump()) == nlohmann::json::parse(want.dump())) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got  " << got.dump() << "\nwant " << want.dump();
}

// The "playback" detail with nothing playing, with `changes` set over it.
inline Json playbackDetail(const Json& changes = Json::object()) {
  Json detail = {{"id", ""},    {"state", "paused"}, {"time", 0},           {"duration", 0},
                 {"error", ""}, {"queue", false},    {"rate", 1},           {"preservesPitch", true},
                 {"sleepDeadline", 0},                {"catalogReferences", 1}};
  for (const auto& [key, value] : changes.items()) detail[key] = value;
  return detail;
}

inline constexpr char kClient[] = "0123abcd-4567-89ef-0123-456789abcdef";
inline constexpr char kOtherClient[] = "fedcba98-7654-4321-8fed-cba987654321";

// A "roomOwner" message: the room snapshot at revision `revision`, with
// `changes` set over its top-level keys.
inline Json roomMessage(std::int64_t revision = 1, const Json& changes = Json::object()) {
  Json message = {{"action", "roomOwner"}};
  message.update(roomSnapshot(revision));
  for (const auto& [key, value] : changes.items()) message[key] = value;
  return message;
}

class NativePlayerTest : public ::testing::Test, protected FakePlayerPlatform {
 protected:
  struct Event {
    std::string name;
    Json detail;
  };

  // The player goes first: it holds the items' effects and registrations,
  // and its going cancels every transfer; they end before the fakes do.
  ~NativePlayerTest() override {
    player.reset();
    endWorkerJobs();
  }

  // Builds the player (with the shell's sink installed), as at start-up: on
  // the fakes, or with `with`'s services in their place, its rate kept in
  // `rates` (the standard store by default).
  NativePlayer& start(const Replacements& with = {}) { return start(defaults, with); }
  NativePlayer& start(UserDefaults& rates, const Replacements& with = {}) {
    player.reset();  // one player at a time holds the media controls
    player = std::make_unique<NativePlayer>(platform(with), rates);
    player->setEmit([this](const std::string& name, const Json& detail) { events.push_back({name, detail}); });
    return *player;
  }

  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The details of the events named `name`, in order.
  [[nodiscard]] std::vector<Json> details(const std::string& name) const {
    std::vector<Json> out;
    for (const Event& e : events) {
      if (e.name == name) out.push_back(e.detail);
    }
    return out;
  }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(e.name);
    return out;
  }
  // The last detail of `name`; null when none was sent.
  [[nodiscard]] Json last(const std::string& name) const {
    std::vector<Json> all = details(name);
    return all.empty() ? Json() : all.back();
  }
  [[nodiscard]] std::vector<Json> downloads() const { return details("download"); }
  // The states of the "download" events, in order.
  [[nodiscard]] std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const Json& d : downloads()) out.push_back(d["state"]);
    return out;
  }

  // The names directly inside `directory`.
  [[nodiscard]] static std::set<std::string> namesIn(const std::filesystem::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename());
    return names;
  }

  // Runs the loop until `done`, waiting (in real time) for work on other threads.
  void runUntil(const std::function<bool()>& done) { ASSERT_TRUE(loop.runUntil(done)) << "timed out"; }

  // The ids of the current track and the queue's current entry ("" for none).
  [[nodiscard]] std::string currentID() const {
    return player->current()->has_value() ? (*player->current())->id() : "";
  }

  // Publishes once more and keeps only what that call sent.
  void republish() {
    events.clear();
    player->publish();
  }

  // The service's preparation answers "ready" for each of `ids`, `times` times.
  void serveReady(const std::vector<std::string>& ids, int times = 8) {
    for (int i = 0; i < times; ++i) {
      for (const std::string& id : ids) http.reply(prepareFor(id), readyReply(id));
    }
  }

  // Runs until the player is no longer loading (the service's answers come
  // from workers).
  void settle() {
    runUntil([&] { return *player->state() != "loading"; });
  }

  // Binds the page client kClient with request `request`.
  void bindClient(std::int64_t request = 1) { ASSERT_TRUE(player->acceptClientIntent(kClient, request, true)); }

  // A room (kRoom) takes playback over for the bound client.
  void enterRoom(const Json& message = roomMessage()) {
    ASSERT_TRUE(player->configureRoom(message, kClient, clientRequest()));
  }
  [[nodiscard]] std::int64_t clientRequest() const {
    const Json fields = player->capabilities();
    return fields.contains("requestId") ? fields["requestId"].get<std::int64_t>() : 0;
  }

  // Plays `track` with nothing to prepare and lets its item settle and play.
  void playReady(const SavedTrack& track, double position = 0) {
    player->play(track, position);
    loop.runUntilIdle();
  }

  std::vector<Event> events;
  std::unique_ptr<NativePlayer> player;
};

}  // namespace harmonova::testing
