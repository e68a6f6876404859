// Downloads and imports end to end on the Linux implementations: curl
// sessions against the local HTTPS test service, real MP3 and WAV files made
// at test time, GStreamer reading them, and the desktop's picked-file access.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/curl_http_session.h"
#include "platform/linux/desktop_picked_file_access.h"
#include "platform/linux/gstreamer/gstreamer_file_assets.h"
#include "player/native_player_test_fixture.h"
#include "testing/https_test_service.h"
#include "testing/linux/audio_fixtures.h"
#include "testing/temporary_directory.h"

namespace harmonova::testing {
namespace {

constexpr char kSaveFailed[] = "Не удалось сохранить трек. Проверь сеть и свободное место.";
constexpr char kNotReady[] = "Аудио ещё не готово. Запусти трек и повтори сохранение.";
constexpr char kIncomplete[] = "Аудиофайл получен не полностью или превышает лимит загрузки.";
constexpr char kNotMp3[] = "Сервер не вернул MP3.";
constexpr char kExcerpt[] = "Источник отдал только отрывок. Загрузка не сохранена.";
constexpr char kNotPlayable[] = "Система не может воспроизвести этот аудиофайл.";

// The path of catalog track `id`'s audio on the service.
std::string audioPath(const std::string& id) { return audioFor(id).substr(kOrigin.size()); }

// Sessions whose time-outs run a thousand times faster than asked, so a test
// waits out a 125-second limit in 125 ms of a real transfer. Records the
// resource time-outs asked for. Main loop only.
class FastTimeouts final : public HttpSessionFactory {
 public:
  static constexpr int kScale = 1000;

  explicit FastTimeouts(HttpSessionFactory& real) : real_(real) {}

  [[nodiscard]] std::shared_ptr<HttpSession> makeSession(HttpSessionConfiguration configuration) override {
    asked.push_back(configuration.resourceTimeout);
    configuration.requestTimeout /= kScale;
    configuration.resourceTimeout /= kScale;
    return std::make_shared<Session>(real_.makeSession(std::move(configuration)));
  }

  std::vector<Duration> asked;

 private:
  class Session final : public HttpSession {
   public:
    explicit Session(std::shared_ptr<HttpSession> real) : real_(std::move(real)) {}
    [[nodiscard]] HttpResponse perform(const HttpRequest& request, const std::atomic<bool>& cancelled) override {
      HttpRequest faster = request;
      if (faster.timeout) *faster.timeout /= kScale;
      return real_->perform(faster, cancelled);
    }

   private:
    std::shared_ptr<HttpSession> real_;
  };

  HttpSessionFactory& real_;
};

class NativePlayerLibraryLinux : public NativePlayerTest {
 protected:
  // The player goes before the real services it was given.
  ~NativePlayerLibraryLinux() override {
    player.reset();
    loop.runUntilIdle();
  }

  // The player on the real network, media framework and file access.
  NativePlayer& startReal(HttpSessionFactory& sessions) {
    return start({.httpSessions = &sessions, .fileAssets = &assets, .pickedFiles = &access});
  }

  // Runs until the last "download" event is not "loading" (work on other
  // threads is waited for in real time, up to 20 s).
  void settle() {
    ASSERT_TRUE(loop.runUntil([&] { return !downloads().empty() && downloads().back()["state"] != "loading"; }, 20s));
  }

  // Runs the loop until `done` holds, looking every few milliseconds (for
  // things that post nothing, such as a file growing).
  void waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!loop.runUntil(done, 5ms)) ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timed out";
  }

  TemporaryDirectory files;
  HttpsTestService service;
  CurlHttpSessionFactory curl{service.route()};
  DiscovererFileAssets assets;
  DesktopPickedFileAccess access;
};

TEST_F(NativePlayerLibraryLinux, ADownloadedMp3IsSavedIndexedAndListed) {
  const std::filesystem::path tone = writeToneFile(files.path() / "tone.mp3", {.seconds = 30});
  const std::string body = readFile(tone);
  service.on(audioPath("123"), TestReply::bytes(body, "audio/mpeg"));
  startReal(curl);
  const SavedTrack track = streamTrack("123", 30);
  player->download(track);
  settle();

  ASSERT_EQ(downloads().back()["state"], "ready") << downloads().back().dump();
  EXPECT_EQ(readFile(library() / "123.mp3"), body);
  EXPECT_EQ(namesIn(library()), (std::set<std::string>{"index.json", "123.mp3"}));
  const std::vector<TestRequest> sent = service.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Cookie"), std::nullopt);

  events.clear();
  player->listDownloads();
  EXPECT_TRUE(sameJson(downloads().at(0), {{"state", "list"}, {"tracks", Json::array({track.object()})}}));
  // The next start finds it in the index.
  player.reset();
  startReal(curl);
  ASSERT_EQ(player->tracks()->size(), 1u);
  EXPECT_EQ(player->tracks()->front().id(), "123");
}

TEST_F(NativePlayerLibraryLinux, EveryRefusedTransferLeavesNoFileAndSaysWhy) {
  const std::string mp3 = readFile(writeToneFile(files.path() / "tone.mp3", {.seconds = 30}));
  const std::string excerpt = readFile(writeToneFile(files.path() / "short.mp3", {.seconds = 5}));
  const std::string wav =
      readFile(writeToneFile(files.path() / "tone.wav", {.seconds = 30, .encoding = ToneFile::Encoding::wav}));
  struct Case {
    const char* what;
    TestReply reply;
    const char* error;
  };
  TestReply oversize = TestReply::bytes(std::string(20'000'001, 'U'), "audio/mpeg");
  TestReply oversizeChunked = oversize;
  oversizeChunked.chunked = true;
  TestReply cut = TestReply::bytes(mp3, "audio/mpeg");
  cut.announcedLength = mp3.size() + 1000;  // the connection closes after the body
  TestReply stalled = TestReply::bytes(mp3, "audio/mpeg");
  stalled.stallAfter = 4096;
  const Case kCases[] = {
      {"over the cap, announced", oversize, kSaveFailed},
      {"over the cap, written", oversizeChunked, kSaveFailed},
      {"a wrong MIME type", TestReply::bytes(mp3, "audio/ogg"), kNotReady},
      {"a redirect", TestReply::redirect(302, audioFor("999")), kNotReady},
      {"a body shorter than announced", cut, kSaveFailed},
      {"128 bytes", TestReply::bytes(mp3.substr(0, 128), "audio/mpeg"), kIncomplete},
      {"a WAV file", TestReply::bytes(wav, "audio/mpeg"), kNotMp3},
      {"5 s of 30 s", TestReply::bytes(excerpt, "audio/mpeg"), kExcerpt},
      {"a stall past the time-out", stalled, kSaveFailed},
  };
  FastTimeouts fast(curl);
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string id = std::to_string(++n);
    service.on(audioPath(id), c.reply);
    // Only the stall waits out the limit; the others get the real one.
    startReal(c.reply.stallAfter.has_value() ? static_cast<HttpSessionFactory&>(fast) : curl);
    events.clear();
    player->download(streamTrack(id, 30));
    settle();
    EXPECT_TRUE(sameJson(downloads().back(), {{"id", id}, {"state", "error"}, {"error", c.error}}));
    EXPECT_EQ(namesIn(library()), std::set<std::string>{});
    EXPECT_TRUE(player->tracks()->empty());
    player.reset();
  }
  EXPECT_EQ(fast.asked, std::vector<Duration>{125s});
}

TEST_F(NativePlayerLibraryLinux, ACancelledOrCrashedTransferLeavesNoFile) {
  const std::string mp3 = readFile(writeToneFile(files.path() / "tone.mp3", {.seconds = 30}));
  TestReply stalled = TestReply::bytes(mp3, "audio/mpeg");
  stalled.stallAfter = 4096;
  service.on(audioPath("123"), stalled);
  startReal(curl);
  player->download(streamTrack("123", 30));
  // The body has begun to arrive in the library.
  const auto partial = [&] {
    for (const std::string& name : namesIn(library())) {
      if (name.starts_with(".download-") && std::filesystem::file_size(library() / name) >= 4096) return true;
    }
    return false;
  };
  waitFor(partial);

  // A crash now leaves this for the next start.
  TemporaryDirectory crashed;
  std::filesystem::copy(applicationSupport.path(), crashed.path(), std::filesystem::copy_options::recursive);

  // The system takes the time away: the transfer ends, its body goes.
  backgroundTime.expire(backgroundTime.held().at(0));
  settle();
  EXPECT_TRUE(sameJson(downloads().back(), {{"id", "123"}, {"state", "error"}, {"error", kSaveFailed}}));
  EXPECT_EQ(namesIn(library()), std::set<std::string>{});

  // The start after the crash clears the cut-off body away.
  const std::set<std::string> left = namesIn(crashed.path() / "Offline");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.begin()->starts_with(".download-"));
  player.reset();
  FakeApplicationSupportDirectory support(crashed.path());
  const NativePlayer next(platform({.applicationSupport = &support}), defaults);
  EXPECT_EQ(namesIn(crashed.path() / "Offline"), std::set<std::string>{});
}

TEST_F(NativePlayerLibraryLinux, AnImportOfThreeFilesWhoseSecondIsNotAudio) {
  const std::filesystem::path first =
      writeToneFile(files.path() / "first.mp3", {.seconds = 3, .title = "Песня", .artist = "Группа"});
  const std::filesystem::path second = files.write("second.mp3", std::string(5000, 'x'));
  const std::filesystem::path third =
      writeToneFile(files.path() / "Третий.wav", {.seconds = 2, .encoding = ToneFile::Encoding::wav});
  startReal(curl);
  player->importAudio({first, second, third});
  ASSERT_TRUE(loop.runUntil([&] { return !player->importing(); }, 30s));

  EXPECT_EQ(states(), (std::vector<std::string>{"loading", "ready", "error", "ready", "list"}));
  EXPECT_EQ(downloads()[2]["error"], kNotPlayable);

  ASSERT_EQ(player->tracks()->size(), 2u);
  const SavedTrack& a = player->tracks()->at(0);
  const SavedTrack& c = player->tracks()->at(1);
  EXPECT_EQ(a.title(), "Песня");
  EXPECT_EQ(a.artist(), "Группа");
  EXPECT_NEAR(a.duration(), 3, 0.1);
  EXPECT_EQ(c.title(), "Третий");
  EXPECT_EQ(c.artist(), "Локальная музыка");
  EXPECT_EQ(c.fileExtension(), "wav");
  EXPECT_EQ(readFile(library() / *LocalAudioFiles::filename(a)), readFile(first));
  EXPECT_EQ(readFile(library() / *LocalAudioFiles::filename(c)), readFile(third));
  // Nothing staged is left: only the two files and the index.
  EXPECT_EQ(namesIn(library()), (std::set<std::string>{"index.json", *LocalAudioFiles::filename(a),
                                                       *LocalAudioFiles::filename(c)}));
}

}  // namespace
}  // namespace harmonova::testing
