// Starting a track: tickets, the queue entry check, catalog resolution and the
// service's audio preparation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/linux/curl_http_session.h"
#include "player/native_player_test_fixture.h"
#include "service/no_redirects.h"
#include "testing/https_test_service.h"

namespace harmonova::testing {
namespace {

constexpr char kNoConnection[] = "Нет связи с аудиосервисом. Проверь сеть и повтори попытку.";
constexpr char kBadReply[] = "Аудиосервис вернул неверный ответ.";
constexpr char kTooLarge[] = "Ответ аудиосервиса слишком большой.";
constexpr char kExpired[] = "Вернись в приложение и нажми «Продолжить», чтобы подготовить трек.";
constexpr char kLocalMissing[] = "Локальный файл не найден. Импортируй его заново.";
constexpr char kPreparationName[] = "Harmonova audio preparation";

// A "ready" reply of exactly `size` bytes (spaces before the closing brace).
std::string readyOfSize(const std::string& id, std::size_t size) {
  std::string body = Json{{"state", "ready"}, {"audioUrl", audioFor(id)}}.dump();
  // `size` must be at least the length of the dumped body, or the unsigned subtraction wraps.
  // Spaces before the brace are plain JSON whitespace, so the reply stays valid at any padded
  // length.
  body.insert(body.size() - 1, std::string(size - body.size(), ' '));
  return body;
}

// SetUp starts a default player. Tests that need another library or session factory call start
// again with their own setup.
class NativePlayerPlay : public NativePlayerTest {
 protected:
  void SetUp() override { start(); }

  // Plays `track` as a queue step of the page would: prepared unless saved.
  void playPrepared(const SavedTrack& track) { player->play(track, 0, false, /*prepare=*/true); }

};

// The first track's answer is held back while a second play() takes a new ticket; the old answer
// must then change neither state nor events.
TEST_F(NativePlayerPlay, AStaleTicketAfterASecondPlayDoesNothing) {
  // The late reply is an error on purpose: if it got through, it would show up as an error state,
  // whereas a late success could be mistaken for normal playback.
  FakeHttpReply slow = jsonReply(400, R"({"error":"Трек недоступен."})");
  slow.delay = 10s;
  http.reply(prepareFor("1"), slow);
  http.reply(prepareFor("2"), readyReply("2"));
  playPrepared(streamTrack("1"));
  // Waits until the first request is really sent, so the second play() interrupts a running
  // transfer and not a task that has yet to start.
  runUntil([&] { return http.requests().size() == 1; });
  playPrepared(streamTrack("2"));
  settle();
  // 20 s goes well past the 10 s delay, so the first reply would have been due by now.
  loop.advanceBy(20s);
  loop.runUntilIdle();

  EXPECT_EQ((*player->current())->id(), "2");
  EXPECT_EQ(*player->error(), "");
  ASSERT_EQ(systemPlayer.items().size(), 1u);
  EXPECT_EQ(systemPlayer.items()[0]->source(), MediaSource::https(audioFor("2")));
  // The whole event log is searched, because a brief error could already be overwritten in the
  // player's final state.
  for (const Json& detail : details("playback")) EXPECT_NE(detail["state"], "error");
  // The stale preparation lets go of its grant once its transfer, cancelled on
  // a worker thread, has unwound: that takes real time, not loop turns.
  runUntil([&] { return backgroundTime.held().empty(); });
}

// A pause must end the preparation quietly: no error text, no player item and no further request.
TEST_F(NativePlayerPlay, PauseDuringPreparationCancelsItWithoutAnError) {
  http.reply(prepareFor("1"), FakeHttpReply{.delay = 10s});
  playPrepared(streamTrack("1"));
  runUntil([&] { return http.requests().size() == 1; });
  ASSERT_EQ(backgroundTime.grants().size(), 1u);
  EXPECT_EQ(backgroundTime.grants()[0].name, kPreparationName);

  player->pause();
  // The grant is given back by background.end(), which the task reaches after its cancellation is
  // caught, so an empty list shows that the task has unwound.
  runUntil([&] { return backgroundTime.held().empty(); });
  loop.advanceBy(20s);
  EXPECT_EQ(*player->state(), "paused");
  EXPECT_EQ(*player->error(), "");
  EXPECT_TRUE(systemPlayer.items().empty());
  // Still one request after 20 s, so the cancelled attempt was not retried.
  EXPECT_EQ(http.requests().size(), 1u);
}

TEST_F(NativePlayerPlay, ThreeFailedPrepareRequestsGiveUp) {
  // One reply is queued for each attempt, since each of the three requests uses one up.
  for (int i = 0; i < 3; ++i) http.reply(prepareFor("1"), FakeHttpReply{.error = HttpError::Kind::transport});
  playPrepared(streamTrack("1"));
  // Round i must have sent exactly i requests. Advancing the clock by 1 s releases the next
  // attempt; after the third there is no retry and the state turns to error.
  for (std::size_t i = 1; i <= 3; ++i) {
    // Each failure waits a second before the next try.
    runUntil([&] { return loop.pendingTimerCount() > 0 || *player->state() == "error"; });
    EXPECT_EQ(http.requests().size(), i);
    loop.advanceBy(1s);
  }
  runUntil([&] { return *player->state() == "error"; });
  EXPECT_EQ(*player->error(), kNoConnection);
  EXPECT_TRUE(sameJson(last("playback"), Json{{"id", "1"},
                                              {"state", "error"},
                                              {"time", 0},
                                              {"duration", 200},
                                              {"error", kNoConnection},
                                              {"queue", false},
                                              {"rate", 1},
                                              {"preservesPitch", true},
                                              {"sleepDeadline", 0},
                                              {"catalogReferences", 1}}));
  EXPECT_TRUE(systemPlayer.items().empty());
  EXPECT_TRUE(backgroundTime.held().empty());
}

// Each case runs against a newly started player and checks the resulting text, the state, the
// number of requests and how the first one was built.
TEST_F(NativePlayerPlay, EachPrepareReplyIsJudgedByItsKindAndSize) {
  struct Case {
    const char* what;
    std::vector<FakeHttpReply> replies;
    std::string error;  // "" when the track plays
  };
  // The body has only 100 bytes, so it is the announced 16385 alone that gets this reply refused.
  FakeHttpReply announced = jsonReply(200, readyOfSize("1", 100));
  announced.announcedLength = 16385;
  FakeHttpReply text = readyReply("1");
  text.headers = {{"Content-Type", "text/plain"}};
  FakeHttpReply untyped = readyReply("1");
  untyped.headers = {};
  // One byte over the cap with no usable announcement: the head passes, and the limit is hit while
  // the body is read.
  FakeHttpReply chunked = jsonReply(200, readyOfSize("1", 16385));
  chunked.announcedLength = -1;
  // Breaks both rules at once, which pins the order in prepareRequest: the wrong type is reported
  // ahead of the size.
  FakeHttpReply largeText = jsonReply(200, readyOfSize("1", 16385));
  largeText.headers = {{"Content-Type", "text/html"}};
  const Case kCases[] = {
      {"16384 bytes", {jsonReply(200, readyOfSize("1", 16384))}, ""},
      {"16385 bytes of unknown length", {chunked}, kTooLarge},
      {"announced above the cap", {announced}, kBadReply},
      {"another type", {text}, kBadReply},
      {"no type", {untyped}, kBadReply},
      {"too large and of another type: the type first", {largeText}, kBadReply},
      {"the service's own error", {jsonReply(503, R"({"error":"Сервис перегружен."})")}, "Сервис перегружен."},
      {"preparing, then ready",
       {jsonReply(202, R"({"state":"preparing","retryAfterMs":500})"), readyReply("1")},
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    start();
    for (const FakeHttpReply& reply : c.replies) http.reply(prepareFor("1"), reply);
    // The request list keeps growing from case to case, so this count marks where the current case
    // begins.
    const std::size_t before = http.requests().size();
    playPrepared(streamTrack("1"));
    // Stops when the track has played or failed, or when a retry timer is waiting. The second
    // happens in the 202 case, which stays in "loading".
    runUntil([&] { return *player->state() != "loading" || loop.pendingTimerCount() > 0; });
    if (*player->state() == "loading") {
      // Matches the retryAfterMs of 500 in the 202 reply, so the second request is sent after this
      // step.
      loop.advanceBy(500ms);
      settle();
    }
    EXPECT_EQ(*player->error(), c.error);
    EXPECT_EQ(*player->state(), c.error.empty() ? "playing" : "error");
    // Only the "preparing" case has two replies and so two requests. A refused reply or a 503 with
    // an error text must not be tried again.
    ASSERT_EQ(http.requests().size(), before + c.replies.size());
    const FakeHttpRequest& sent = http.requests()[before];
    EXPECT_EQ(sent.request.url, prepareFor("1"));
    EXPECT_EQ(sent.request.headers, (HttpHeaders{{"Accept", "application/json"}}));
    EXPECT_EQ(sent.request.maximumBodyBytes, 16384u);
    EXPECT_EQ(sent.request.timeout, std::optional<Duration>(10s));
    EXPECT_EQ(sent.configuration.resourceTimeout, 10s);
    // The session has to carry the NoRedirects delegate. It has no download limit of its own, as
    // prepareRequest passes std::nullopt; the cap travels in maximumBodyBytes.
    auto* delegate = dynamic_cast<NoRedirects*>(sent.configuration.delegate.get());
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(delegate->maximumDownloadBytes(), std::nullopt);
    // The player goes before the next case starts, and the loop is drained so that its leftover
    // work cannot run into that case.
    player.reset();
    loop.runUntilIdle();
  }
}

// Runs the real curl sessions against a local HTTPS service, so resolving, preparing and
// installing are covered together.
TEST_F(NativePlayerPlay, ACatalogReferenceResolvesAndPreparesThroughTheLocalHttpsTestService) {
  HttpsTestService service;
  service.on("/music/track/123", TestReply::json(200, catalogReply("123")));
  service.on("/music/prepare/123/0123456789abcdef01234567",
             TestReply::json(200, Json{{"state", "ready"}, {"audioUrl", audioFor("123")}}.dump()));
  CurlHttpSessionFactory sessions(service.route());
  start({.httpSessions = &sessions});

  const SavedTrack reference = referenceTrack("123");
  // The reference is also the queue's current entry, so prepare has to refresh that entry as well
  // as current_.
  player->configureQueue({reference}, 0, "off", false);
  // `prepare` is false here, yet the track is prepared, because a reference always needs it.
  player->play(reference, 0, false, false, 0);
  EXPECT_EQ(last("playback")["state"], "loading");  // published before the preparation runs
  settle();

  EXPECT_EQ(*player->state(), "playing");
  EXPECT_EQ((*player->current())->source(), "soundcloud");
  EXPECT_EQ((*player->current())->audioUrl(), audioFor("123"));
  EXPECT_EQ(systemPlayer.currentFakeItem()->source(), MediaSource::https(audioFor("123")));
  EXPECT_TRUE(sameJson(last("selection"),
                       Json{{"index", 0}, {"track", streamTrack("123").object()}, {"queue", true},
                            {"previousId", "123"}}));
  const std::vector<TestRequest> sent = service.requests();
  // Two requests in this order: the catalog lookup gives the audio URL that the prepare request is
  // built from.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/music/track/123");
  EXPECT_EQ(sent[1].path, "/music/prepare/123/0123456789abcdef01234567");
  EXPECT_EQ(sent[1].header("Accept"), "application/json");
  EXPECT_EQ(sent[1].header("Cookie"), std::nullopt);
  ASSERT_EQ(backgroundTime.grants().size(), 1u);
  EXPECT_TRUE(backgroundTime.held().empty());
}

TEST_F(NativePlayerPlay, AQueueIndexMustNameTheTrack) {
  const std::vector<SavedTrack> queue = {streamTrack("1"), streamTrack("2")};
  struct Case {
    const char* what;
    std::int64_t index;
  };
  // The page may send any index up to 199; past the queue it is ignored.
  const Case kCases[] = {{"past the queue", 2}, {"far past the queue", 199}, {"another track there", 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    player->configureQueue(queue, 0, "off", false);
    // Drops what configureQueue emitted, so that the check below sees the events of play() alone.
    events.clear();
    player->play(queue[0], 0, false, false, c.index);
    loop.runUntilIdle();
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(player->current()->has_value());
    EXPECT_TRUE(systemPlayer.items().empty());
  }
}

TEST_F(NativePlayerPlay, AReferenceForAResolvedQueueEntryPlaysTheEntryAtOnce) {
  const std::string page = "https://soundcloud.com/band/song-123";
  // The id differs from the queue entry's "123", so the match has to come from the rest of the
  // catalog identity, here the page URL.
  const SavedTrack byPage = trackFrom({{"id", "ref:" + page}, {"source", "catalog"}, {"audioUrl", ""}, {"url", page}});
  player->configureQueue({streamTrack("7"), streamTrack("123")}, 0, "off", false);
  player->play(byPage, 0, false, false, 1);
  loop.runUntilIdle();
  // play() swapped the reference for the resolved entry, and with `prepare` false nothing is left
  // to fetch.
  EXPECT_TRUE(http.requests().empty());
  EXPECT_EQ(*player->state(), "playing");
  EXPECT_EQ((*player->current())->id(), "123");
  // previousId carries the id that was asked for, so the page can link its reference to the track
  // that plays.
  EXPECT_TRUE(sameJson(last("selection"), Json{{"index", 1},
                                               {"track", streamTrack("123").object()},
                                               {"queue", true},
                                               {"previousId", "ref:" + page}}));
}

TEST_F(NativePlayerPlay, ASavedTrackPlaysItsFileWithoutPreparation) {
  // The library is written before start, so that the new player finds it. Although playPrepared
  // asks for preparation, a saved track skips it.
  saveLibrary({streamTrack("1"), localTrack()});
  start();
  playPrepared(streamTrack("1"));
  loop.runUntilIdle();
  EXPECT_TRUE(http.requests().empty());
  EXPECT_EQ(systemPlayer.currentFakeItem()->source(), MediaSource::file(library() / "1.mp3"));

  // An imported track whose file went away cannot play.
  std::filesystem::remove(library() / *LocalAudioFiles::filename(localTrack()));
  player->play(localTrack());
  // Read without turning the loop, since a missing file fails inside play() itself.
  EXPECT_EQ(*player->state(), "error");
  EXPECT_EQ(*player->error(), kLocalMissing);
  EXPECT_EQ((*player->current())->id(), localTrack().id());
}

TEST_F(NativePlayerPlay, TheStartPositionIsNeverNegativeOrNotFinite) {
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double position;
    std::vector<MediaTime> seeks;
  };
  // Positions that end up as 0 cause no seek. 42 s at a timescale of 600 is 42 * 600 = 25200.
  const Case kCases[] = {{-5, {}},
                         {std::numeric_limits<double>::quiet_NaN(), {}},
                         {kInf, {}},
                         {42, {MediaTime{25200, 600}}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.position);
    // Seeks from earlier cases stay in the list, so only those after this count are compared.
    const std::size_t before = systemPlayer.seeks().size();
    playReady(streamTrack("1"), c.position);
    EXPECT_EQ(std::vector<MediaTime>(systemPlayer.seeks().begin() + static_cast<std::ptrdiff_t>(before),
                                     systemPlayer.seeks().end()),
              c.seeks);
  }
}

TEST_F(NativePlayerPlay, ExpiredBackgroundTimeStopsThePreparationWithItsText) {
  // A one-hour delay keeps the reply from arriving before the expiry does.
  http.reply(prepareFor("1"), FakeHttpReply{.delay = 1h});
  playPrepared(streamTrack("1"));
  runUntil([&] { return http.requests().size() == 1; });
  // The expiry is raised on another thread, so the test waits for the error instead of reading it
  // at once.
  backgroundTime.expire(backgroundTime.grants()[0].id, /*onOtherThread=*/true);
  runUntil([&] { return *player->state() == "error" && backgroundTime.held().empty(); });
  EXPECT_EQ(*player->error(), kExpired);
  EXPECT_TRUE(systemPlayer.items().empty());
}

}  // namespace
}  // namespace harmonova::testing
