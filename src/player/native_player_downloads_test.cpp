// Downloads into the offline library, on the in-memory network: one job per
// id, every check before the file is installed, the removal and the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "player/native_player_test_fixture.h"
#include "testing/failing_open.h"
#include "service/native_catalog.h"
#include "service/no_redirects.h"

namespace harmonova::testing {
namespace {

// The download code keeps its texts in an unnamed namespace, so they are spelled out again here: a
// changed wording there has to be changed here too. kLibraryUnwritable has no counterpart among
// those constants. It reaches the page because downloadJob() passes on the message of a UserError,
// while other exceptions become kSaveFailed.
constexpr char kSaveFailed[] = "Не удалось сохранить трек. Проверь сеть и свободное место.";
constexpr char kLibraryFull[] = "Офлайн-хранилище заполнено. Удали ненужные загрузки.";
constexpr char kNotReady[] = "Аудио ещё не готово. Запусти трек и повтори сохранение.";
constexpr char kIncomplete[] = "Аудиофайл получен не полностью или превышает лимит загрузки.";
constexpr char kNotMp3[] = "Сервер не вернул MP3.";
constexpr char kExcerpt[] = "Источник отдал только отрывок. Загрузка не сохранена.";
constexpr char kRemovalFailed[] = "Не удалось удалить загрузку. Повтори попытку.";
constexpr char kLibraryUnwritable[] = "Не удалось сохранить библиотеку. Удали ненужные записи и повтори.";

// A body of `size` bytes that starts with `head`.
std::string mp3(std::size_t size, std::string head = "ID3") {
  // `size` is the whole length, head included: mp3(5000, "RIFF") is 4 bytes of head and 4996 of
  // filler. A size below the head's length would cut the head.
  head.resize(size, 'U');
  return head;
}

// Passes the status and MIME checks of saveDownload(), so a test can spoil one field and know
// which check answered.
FakeHttpReply audioReply(std::string body) {
  return FakeHttpReply{.status = 200, .headers = {{"Content-Type", "audio/mpeg"}}, .body = std::move(body)};
}

// Keeps the order of the tracks, as libraryObjects() does, so a comparison covers the order of the
// library too.
Json objects(const std::vector<SavedTrack>& tracks) {
  Json out = Json::array();
  for (const SavedTrack& t : tracks) out.push_back(t.object());
  return out;
}

// The detail of a job that saved `saved` for the request `id`.
Json readyDetail(const std::string& id, const SavedTrack& saved, const std::vector<SavedTrack>& library) {
  // "id" and "previousId" both carry the id that was asked for, while "track" carries the one it
  // was saved under; for a reference the two differ. The immediate answer of download() for a
  // saved id has neither "track" nor "previousId", so it cannot be compared with this.
  return {{"id", id}, {"state", "ready"}, {"track", saved.object()}, {"previousId", id}, {"tracks", objects(library)}};
}

Json errorDetail(const std::string& id, const std::string& text) {
  return {{"id", id}, {"state", "error"}, {"error", text}};
}

// The page's reference to catalog track `id` by its page URL.
SavedTrack pageReference(const std::string& id) {
  // The empty audioUrl leaves the job nothing to fetch until the catalog has resolved the
  // reference. The id is "ref:" plus the page URL, so it never equals the "123" the track is saved
  // under.
  const std::string page = streamTrack(id).sourceUrl();
  return trackFrom({{"id", "ref:" + page}, {"source", "catalog"}, {"audioUrl", ""}, {"url", page}});
}

// The catalog's search reply that finds catalog track `id`.
FakeHttpReply searchReply(const std::string& id) {
  // Reuses the "track" object of the single-track reply, so the search and that reply describe the
  // same track.
  return jsonReply(200, Json{{"tracks", Json::array({Json::parse(catalogReply(id))["track"]})}}.dump());
}

// A file of `size` bytes that takes no room on disk.
void sparse(const std::filesystem::path& file, std::int64_t size) {
  // resize_file needs an existing file, and opening for append creates one without emptying it.
  // The same file can therefore be resized again and again within a test.
  std::ofstream(file, std::ios::binary | std::ios::app).close();
  std::filesystem::resize_file(file, static_cast<std::uintmax_t>(size));
}

// Drives the download jobs on the fixture's loop and network and compares three views of the
// result: the events sent to the page, the tracks in memory and the files on disk.
class NativePlayerDownloads : public NativePlayerTest {
 protected:
  void SetUp() override { start(); }

  // Runs until `id`'s job has reported how it ended ("ready" or "error").
  void settle(const std::string& id) {
    // An earlier ending of the same id counts as well, so `events` must be cleared before a second
    // job for it. List events have no "id", hence the default in value(). A job that ends by
    // sending only the list never settles here; such a test has to count the events itself.
    runUntil([&] {
      const std::vector<Json> all = downloads();
      return std::any_of(all.begin(), all.end(),
                         [&](const Json& d) { return d.value("id", "") == id && d["state"] != "loading"; });
    });
  }

  // Downloads `track` and returns the detail its job ended with.
  Json downloadAndSettle(const SavedTrack& track) {
    // Without this, an ending left from an earlier job for the same id would satisfy settle() at
    // once.
    events.clear();
    player->download(track);
    settle(track.id());
    return downloads().back();
  }

  // Reads the library in memory; indexIDs() reads the one on disk. saveDownload() installs the
  // file and the index first and replaces the list in memory afterwards, so a test compares both.
  [[nodiscard]] std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const SavedTrack& t : *player->tracks()) out.push_back(t.id());
    return out;
  }

  [[nodiscard]] std::vector<std::string> indexIDs() const {
    std::vector<std::string> out;
    for (const SavedTrack& t : SavedTrack::decodeList(Json::parse(readFile(library() / "index.json")))) {
      out.push_back(t.id());
    }
    return out;
  }
};

TEST_F(NativePlayerDownloads, SavesTheFileAndTheIndexAndTellsThePage) {
  const SavedTrack track = streamTrack("123");
  const std::string body = mp3(5000);
  http.reply(audioFor("123"), audioReply(body));
  player->download(track);
  // "loading" is sent at once, before the job's first turn.
  EXPECT_TRUE(sameJson(downloads().at(0), {{"id", "123"}, {"state", "loading"}}));
  settle("123");

  ASSERT_EQ(downloads().size(), 2u);
  EXPECT_TRUE(sameJson(downloads()[1], readyDetail("123", track, {track})));
  EXPECT_EQ(names(), (std::vector<std::string>{"download", "download"}));  // nothing published
  EXPECT_EQ(ids(), std::vector<std::string>{"123"});
  EXPECT_EQ(indexIDs(), std::vector<std::string>{"123"});
  EXPECT_EQ(readFile(library() / "123.mp3"), body);
  // The exact set of names also shows that no temporary file is left: the transfer was written
  // into this same directory.
  EXPECT_EQ(namesIn(library()), (std::set<std::string>{"index.json", "123.mp3"}));

  // A fresh, strict session for the transfer, straight into the library.
  ASSERT_EQ(http.requests().size(), 1u);
  const FakeHttpRequest& sent = http.requests()[0];
  EXPECT_EQ(sent.request.method, "GET");
  EXPECT_EQ(sent.request.url, audioFor("123"));
  EXPECT_TRUE(sent.request.headers.empty());
  EXPECT_EQ(sent.request.timeout, std::optional<Duration>(125s));
  EXPECT_EQ(sent.request.downloadDirectory, library());
  EXPECT_EQ(sent.configuration.requestTimeout, 125s);
  EXPECT_EQ(sent.configuration.resourceTimeout, 125s);
  // The delegate does two jobs for the transfer: it refuses redirects and carries the byte limit,
  // which must equal LocalAudioFiles::maximumBytes.
  auto* delegate = dynamic_cast<NoRedirects*>(sent.configuration.delegate.get());
  ASSERT_NE(delegate, nullptr);
  EXPECT_EQ(delegate->maximumDownloadBytes(), std::optional<std::int64_t>(20'000'000));
  ASSERT_EQ(backgroundTime.grants().size(), 1u);
  EXPECT_EQ(backgroundTime.grants()[0].name, "Harmonova download");
  EXPECT_TRUE(backgroundTime.held().empty());

  // Saved now: answered at once, without a job.
  events.clear();
  player->download(track);
  ASSERT_EQ(downloads().size(), 1u);
  EXPECT_TRUE(sameJson(downloads()[0], {{"id", "123"}, {"state", "ready"}, {"tracks", objects({track})}}));
  // Gives a wrongly spawned job the chance to run. Without it the unchanged counts below would
  // prove little, since a job does its work in later turns of the loop.
  loop.runUntilIdle();
  EXPECT_EQ(http.requests().size(), 1u);
  EXPECT_EQ(backgroundTime.grants().size(), 1u);
}

TEST_F(NativePlayerDownloads, EveryCheckOnTheReplyAndTheFile) {
  // The default durations, 200 s of 200 s, pass the excerpt check, so a row that gives only a
  // reply tests the reply alone.
  struct Case {
    const char* what;
    FakeHttpReply reply;
    double expected = 200;                            // the track's duration
    double measured = 200;                            // the file's, as the media framework reads it
    const char* error = nullptr;                      // none: saved
  };
  FakeHttpReply redirect = audioReply(mp3(5000));
  // Type and body stay those of a good reply, so only the status can refuse it.
  redirect.status = 302;
  redirect.headers.push_back({"Location", audioFor("999")});
  FakeHttpReply noType = audioReply(mp3(5000));
  noType.headers.clear();
  FakeHttpReply wav = audioReply(mp3(5000));
  wav.headers = {{"Content-Type", "audio/wav"}};
  FakeHttpReply notFound = jsonReply(404, R"({"error":"нет"})");
  FakeHttpReply announcedMore = audioReply(mp3(5000));
  // The body is 5000 bytes, so the transfer ends normally and the comparison of the lengths
  // refuses it.
  announcedMore.announcedLength = 5001;
  FakeHttpReply unknownLength = audioReply(mp3(5000));
  // A negative length means none was announced, and the comparison with the file's size is
  // skipped.
  unknownLength.announcedLength = -1;
  FakeHttpReply announcedHuge = audioReply(mp3(5000));
  // One byte over the limit by announcement only. The transfer itself fails, so the page gets
  // kSaveFailed and not the kIncomplete of the later size check.
  announcedHuge.announcedLength = 20'000'001;
  FakeHttpReply stalled = audioReply(mp3(5000));
  stalled.error = HttpError::Kind::timedOut;
  stalled.failAfterHead = true;
  // As long as the transfer's own time limit. The loop over the cases must move the clock by this
  // much, or the job would not end.
  stalled.delay = 125s;
  FakeHttpReply dropped = audioReply(mp3(5000));
  dropped.error = HttpError::Kind::transport;
  dropped.failAfterHead = true;
  // NaN is false in every ordered comparison, so `duration <= 0` alone would let it pass;
  // isfinite() is what refuses it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The rows sit on both sides of each limit. 128 bytes are refused and 129 saved. For the frame
  // head, 0xE0 & 0xE0 is 0xE0 and passes, while 0xDF & 0xE0 is 0xC0 and does not. Of 30 s at least
  // 0.8 * 30 = 24 s must arrive, so 24.0 passes and 23.9 fails. An expected 20 s is not above the
  // 20 s threshold, so even 1 s is saved.
  const Case kCases[] = {
      {"a plain MP3", audioReply(mp3(5000))},
      {"not found", notFound, 200, 200, kNotReady},
      {"a redirect is its own reply", redirect, 200, 200, kNotReady},
      {"no MIME type", noType, 200, 200, kNotReady},
      {"another audio type", wav, 200, 200, kNotReady},
      {"128 bytes", audioReply(mp3(128)), 200, 200, kIncomplete},
      {"129 bytes", audioReply(mp3(129))},
      {"exactly 20,000,000 bytes", audioReply(mp3(20'000'000))},
      {"20,000,001 bytes written: the transfer is cut", audioReply(mp3(20'000'001)), 200, 200, kSaveFailed},
      {"20,000,001 bytes announced: the transfer is cut", announcedHuge, 200, 200, kSaveFailed},
      {"one byte fewer than announced", announcedMore, 200, 200, kIncomplete},
      {"no announced length", unknownLength},
      {"a stall past the timeout", stalled, 200, 200, kSaveFailed},
      {"a dropped connection", dropped, 200, 200, kSaveFailed},
      {"an MPEG frame head FF FB", audioReply(mp3(5000, "\xFF\xFB"))},
      {"an MPEG frame head FF E0", audioReply(mp3(5000, "\xFF\xE0"))},
      {"FF DF is no frame head", audioReply(mp3(5000, "\xFF\xDF")), 200, 200, kNotMp3},
      {"a WAV head", audioReply(mp3(5000, "RIFF")), 200, 200, kNotMp3},
      {"24.0 s of 30 s", audioReply(mp3(5000)), 30, 24.0},
      {"23.9 s of 30 s", audioReply(mp3(5000)), 30, 23.9, kExcerpt},
      {"1 s of an expected 20 s", audioReply(mp3(5000)), 20, 1},
      {"no duration", audioReply(mp3(5000)), 20, nan, kExcerpt},
      {"a duration of 0", audioReply(mp3(5000)), 20, 0, kExcerpt},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The row's number is both the track's id and the count of requests so far: these tracks need
    // no search or preparation, so each row sends exactly one request.
    const std::string id = std::to_string(++n);
    const SavedTrack track = streamTrack(id, c.expected);
    http.reply(audioFor(id), c.reply);
    fileAssets.setDefaultScript({.duration = c.measured});
    // The library is kept from row to row, so a refused row must leave exactly these ids behind.
    const std::vector<std::string> before = ids();
    events.clear();
    player->download(track);
    if (c.reply.delay > Duration::zero()) {
      // The clock may move only once the request is out; advanced earlier, the delay of the reply
      // would not have begun.
      runUntil([&] { return http.requests().size() == static_cast<std::size_t>(n); });
      loop.advanceBy(c.reply.delay);
    }
    settle(id);
    // The index is expected even after a refusal because the first row is saved and writes it.
    // With a refused row in first place there would be no index.json yet.
    std::set<std::string> files{"index.json"};
    for (const std::string& saved : before) files.insert(saved + ".mp3");
    if (c.error) {
      EXPECT_TRUE(sameJson(downloads().back(), errorDetail(id, c.error)));
      EXPECT_EQ(ids(), before);
    } else {
      EXPECT_EQ(downloads().back()["state"], "ready");
      EXPECT_EQ(ids().back(), id);
      files.insert(id + ".mp3");
    }
    // Nothing of a refused transfer stays, and the job is gone.
    EXPECT_EQ(namesIn(library()), files);
    EXPECT_TRUE(backgroundTime.held().empty());
  }
}

TEST_F(NativePlayerDownloads, TheQuotaIsCountedFromTheFilesBeforeTheTransferAndAgainBeforeTheInstall) {
  std::filesystem::create_directories(library());
  // Not in the index, yet it counts: storedBytes() measures the directory, not the list of tracks.
  // It is made after start(), whose recovery deletes unlisted files.
  const std::filesystem::path unlisted = library() / "9.mp3";
  // A full library: refused before anything is sent.
  sparse(unlisted, LocalAudioFiles::quota);
  EXPECT_TRUE(sameJson(downloadAndSettle(streamTrack("1")), errorDetail("1", kLibraryFull)));
  EXPECT_TRUE(http.requests().empty());

  // 100 bytes of room: the transfer runs, and the file does not fit.
  sparse(unlisted, LocalAudioFiles::quota - 100);
  http.reply(audioFor("2"), audioReply(mp3(200)));
  EXPECT_TRUE(sameJson(downloadAndSettle(streamTrack("2")), errorDetail("2", kIncomplete)));

  // Room when the transfer started, none when it has ended.
  sparse(unlisted, LocalAudioFiles::quota - 5000);
  FakeHttpReply slow = audioReply(mp3(5000));
  slow.delay = 1s;
  http.reply(audioFor("3"), slow);
  events.clear();
  player->download(streamTrack("3"));
  // The second request of this test, as track "1" sent none. Once it is out, the job has already
  // taken its first measure of the library, and only then may the file grow.
  runUntil([&] { return http.requests().size() == 2; });
  // One byte more leaves 4999 for 5000 bytes. Only the second measure, right before the install,
  // can see that.
  sparse(unlisted, LocalAudioFiles::quota - 4999);
  loop.advanceBy(1s);
  settle("3");
  EXPECT_TRUE(sameJson(downloads().back(), errorDetail("3", kLibraryFull)));
  EXPECT_EQ(namesIn(library()), (std::set<std::string>{"9.mp3"}));
  EXPECT_TRUE(player->tracks()->empty());
}

TEST_F(NativePlayerDownloads, AReferenceIsResolvedAndPreparedThenSavedUnderItsCatalogNumber) {
  const SavedTrack reference = pageReference("123");
  // The search address is taken from the catalog code itself, so the scripted reply matches what
  // the job will ask for.
  const std::string search = NativeCatalog::endpoint(reference)->text();
  http.reply(search, searchReply("123"));
  http.reply(prepareFor("123"), readyReply("123"));
  http.reply(audioFor("123"), audioReply(mp3(5000)));

  const Json ended = downloadAndSettle(reference);
  EXPECT_TRUE(sameJson(downloads().front(), {{"id", reference.id()}, {"state", "loading"}}));
  EXPECT_TRUE(sameJson(ended, readyDetail(reference.id(), streamTrack("123"), {streamTrack("123")})));
  EXPECT_TRUE(std::filesystem::exists(library() / "123.mp3"));
  // The search, the preparation and the transfer, in this order.
  ASSERT_EQ(http.requests().size(), 3u);
  EXPECT_EQ(http.requests()[1].request.url, prepareFor("123"));

  // Resolved to a saved track: "ready" with the track, and no transfer.
  http.reply(search, searchReply("123"));
  EXPECT_TRUE(sameJson(downloadAndSettle(reference),
                       readyDetail(reference.id(), streamTrack("123"), {streamTrack("123")})));
  EXPECT_EQ(http.requests().size(), 4u);
}

TEST_F(NativePlayerDownloads, TwoRequestsForOneIdMakeOneJob) {
  FakeHttpReply slow = audioReply(mp3(5000));
  slow.delay = 1s;
  http.reply(audioFor("123"), slow);
  player->download(streamTrack("123"));
  // download() enters the job in downloadTasks_ before it returns, so this call is dropped
  // although the job has not had a turn yet. The third call, below, meets the job in mid-transfer.
  player->download(streamTrack("123"));
  runUntil([&] { return http.requests().size() == 1; });
  player->download(streamTrack("123"));
  loop.advanceBy(1s);
  settle("123");
  // A second job, had one been made, would get its turns here and show up in the counts.
  loop.runUntilIdle();

  ASSERT_EQ(downloads().size(), 2u);
  EXPECT_EQ(downloads()[0]["state"], "loading");
  EXPECT_EQ(downloads()[1]["state"], "ready");
  EXPECT_EQ(http.requests().size(), 1u);
  EXPECT_EQ(backgroundTime.grants().size(), 1u);
}

TEST_F(NativePlayerDownloads, TwoIdsOfOneTrackSaveItOnce) {
  const SavedTrack stream = streamTrack("123");
  const SavedTrack reference = pageReference("123");
  FakeHttpReply slow = audioReply(mp3(5000));
  slow.delay = 1s;
  http.reply(audioFor("123"), slow);
  http.reply(audioFor("123"), slow);
  http.reply(NativeCatalog::endpoint(reference)->text(), searchReply("123"));
  http.reply(prepareFor("123"), readyReply("123"));
  player->download(stream);
  player->download(reference);
  // One search, one preparation and two transfers. Both jobs have by now seen a library without
  // the track, so only the look after the transfer can keep it from being saved twice.
  runUntil([&] { return http.requests().size() == 4; });  // both transfers under way
  loop.advanceBy(1s);
  // One of them saves it; the other finds it saved and sends the list.
  std::multiset<std::string> endings;
  // settle() would not do: the job that finds the track saved sends a list event without an id.
  // The multiset leaves open which of the two comes first.
  runUntil([&] {
    endings.clear();
    for (const Json& d : downloads()) {
      if (d["state"] != "loading") endings.insert(d["state"].get<std::string>());
    }
    return endings.size() == 2;
  });
  EXPECT_EQ(endings, (std::multiset<std::string>{"list", "ready"}));
  EXPECT_EQ(ids(), std::vector<std::string>{"123"});
  EXPECT_EQ(indexIDs(), std::vector<std::string>{"123"});
  EXPECT_EQ(namesIn(library()), (std::set<std::string>{"index.json", "123.mp3"}));
}

TEST_F(NativePlayerDownloads, RemovingASavedIdWhileItsJobRunsCancelsTheJob) {
  // "123" is being downloaded while the page's reference saves the same track.
  const SavedTrack stream = streamTrack("123");
  const SavedTrack byPage = pageReference("123");
  FakeHttpReply slow = audioReply(mp3(5000));
  slow.delay = 10s;
  http.reply(audioFor("123"), slow);
  http.reply(NativeCatalog::endpoint(byPage)->text(), searchReply("123"));
  http.reply(prepareFor("123"), readyReply("123"));
  // The second reply for this address. The slow one must go to the job for "123", so that job's
  // request is awaited before the reference is started.
  http.reply(audioFor("123"), audioReply(mp3(5000)));
  player->download(stream);
  runUntil([&] { return http.requests().size() == 1; });
  player->download(byPage);
  settle(byPage.id());
  ASSERT_EQ(ids(), std::vector<std::string>{"123"});

  events.clear();
  // Works only because the reference has saved "123" by now: for an id that is not saved,
  // removeDownload() returns before it reaches the job.
  player->removeDownload("123");
  EXPECT_TRUE(sameJson(downloads().at(0), {{"state", "list"}, {"tracks", Json::array()}}));
  settle("123");
  // A cancelled job ends like a failed transfer, so the page hears of the removed id once more,
  // after the list.
  EXPECT_TRUE(sameJson(downloads().back(), errorDetail("123", kSaveFailed)));
  EXPECT_TRUE(player->tracks()->empty());
  EXPECT_TRUE(indexIDs().empty());
  EXPECT_EQ(namesIn(library()), std::set<std::string>{"index.json"});
  EXPECT_TRUE(backgroundTime.held().empty());
}

TEST_F(NativePlayerDownloads, RemovalRewritesTheIndexFirstThenDeletesTheFile) {
  // SetUp() has already started a player; the library on disk is read at a start, so it must be
  // written before the next one.
  player.reset();
  saveLibrary({streamTrack("1"), streamTrack("2"), localTrack()});
  start();
  // An id that is not saved: nothing, even while its job runs.
  FakeHttpReply slow = audioReply(mp3(5000));
  slow.delay = 1s;
  http.reply(audioFor("3"), slow);
  player->download(streamTrack("3"));
  events.clear();
  player->removeDownload("3");
  EXPECT_TRUE(events.empty());
  runUntil([&] { return http.requests().size() == 1; });
  loop.advanceBy(1s);
  settle("3");
  EXPECT_EQ(downloads().back()["state"], "ready");

  events.clear();
  player->removeDownload(localTrack().id());
  EXPECT_EQ(ids(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(indexIDs(), ids());
  EXPECT_FALSE(std::filesystem::exists(library() / *LocalAudioFiles::filename(localTrack())));
  EXPECT_TRUE(sameJson(downloads().at(0),
                       {{"state", "list"}, {"tracks", objects({streamTrack("1"), streamTrack("2"), streamTrack("3")})}}));
  EXPECT_EQ(names(), (std::vector<std::string>{"download", "effects", "playback"}));  // the list publishes

  // An index that cannot be written: the page is told, nothing changes.
  std::filesystem::remove(library() / "index.json");
  // A directory in the index's place makes the write fail. removeDownload() returns at that point,
  // before it touches the list in memory or the audio file.
  std::filesystem::create_directory(library() / "index.json");
  events.clear();
  player->removeDownload("1");
  ASSERT_EQ(downloads().size(), 1u);
  EXPECT_TRUE(sameJson(downloads()[0], errorDetail("1", kRemovalFailed)));
  EXPECT_EQ(ids(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_TRUE(std::filesystem::exists(library() / "1.mp3"));
}

// An index that could not be read at start-up stays as it was: nothing in
// that session writes one that would drop what it lists.
TEST_F(NativePlayerDownloads, AnIndexThatCouldNotBeReadIsNotWrittenInThatSession) {
  // With either error the index exists but cannot be opened, which must not be taken for an empty
  // library.
  for (const int error : {EMFILE, EACCES}) {
    SCOPED_TRACE(error);
    player.reset();
    std::filesystem::remove_all(library());
    saveLibrary({streamTrack("1"), streamTrack("2"), localTrack()});
    const std::string index = readFile(library() / "index.json");
    {
      // Lives through the start only. Later opens succeed, so the refusal below comes from what
      // the player remembered of the start, not from another failed open.
      const FailingOpen failing(library() / "index.json", error);
      start();
    }
    EXPECT_TRUE(ids().empty());

    http.reply(audioFor("3"), audioReply(mp3(5000)));
    // The transfer and the checks on the file run to their end; the job is refused just before the
    // install.
    EXPECT_TRUE(sameJson(downloadAndSettle(streamTrack("3")), errorDetail("3", kLibraryUnwritable)));
    events.clear();
    player->removeDownload("1");  // not in this session's library
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(readFile(library() / "index.json"), index);
    // With an empty list in memory the saved files look unlisted, yet none of them may be deleted,
    // as the index on disk still names them.
    EXPECT_EQ(namesIn(library()),
              (std::set<std::string>{"index.json", "1.mp3", "2.mp3", *LocalAudioFiles::filename(localTrack())}));

    // A start that can read the index brings all three tracks back; an index written from the
    // empty list would have lost them.
    start();
    EXPECT_EQ(ids(), (std::vector<std::string>{"1", "2", localTrack().id()}));
  }
}

TEST_F(NativePlayerDownloads, ExpiryDuringTheTransferEndsTheJobAndANewRequestStartsAnother) {
  FakeHttpReply slow = audioReply(mp3(5000));
  slow.delay = 60s;
  http.reply(audioFor("123"), slow);
  http.reply(audioFor("123"), audioReply(mp3(5000)));
  player->download(streamTrack("123"));
  runUntil([&] { return http.requests().size() == 1; });
  // Leads to downloadExpired(), which cancels the job only while the id still has the ticket that
  // job was started with.
  backgroundTime.expire(backgroundTime.held().at(0), /*onOtherThread=*/true);
  settle("123");
  EXPECT_TRUE(sameJson(downloads().back(), errorDetail("123", kSaveFailed)));
  EXPECT_EQ(namesIn(library()), std::set<std::string>{});
  EXPECT_TRUE(backgroundTime.held().empty());

  // Needs the ended job to have cleared its entry in downloadTasks_. With the entry left,
  // download() would return without an event and settle() would wait in vain.
  EXPECT_EQ(downloadAndSettle(streamTrack("123"))["state"], "ready");
  EXPECT_EQ(ids(), std::vector<std::string>{"123"});
}

TEST_F(NativePlayerDownloads, AnImportedTrackListsTheLibraryAndTheListPublishes) {
  player->download(localTrack());
  EXPECT_TRUE(sameJson(details("download").at(0), {{"state", "list"}, {"tracks", Json::array()}}));
  // The first event is the list itself; the other two come from the publish() that follows it in
  // listDownloads().
  EXPECT_EQ(names(), (std::vector<std::string>{"download", "effects", "playback"}));
  loop.runUntilIdle();
  EXPECT_TRUE(http.requests().empty());
  EXPECT_TRUE(backgroundTime.grants().empty());
}

TEST_F(NativePlayerDownloads, WithoutASinkJobsStillSave) {
  player->setEmit(nullptr);
  http.reply(audioFor("123"), audioReply(mp3(5000)));
  player->download(streamTrack("123"));
  // Without a sink no event arrives, so settle() cannot be used and the list in memory tells when
  // the job has saved.
  runUntil([&] { return !player->tracks()->empty(); });
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(indexIDs(), std::vector<std::string>{"123"});
}

}  // namespace
}  // namespace harmonova::testing
