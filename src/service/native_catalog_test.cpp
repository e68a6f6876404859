/*
 * Tests the way from a saved reference to a playable track on three levels. endpoint() and
 * received() are called directly with tables of input. NativeCatalogResolve runs resolve() in
 * virtual time with a scripted request, which covers the rules for replies, lists and items as
 * well as cancellation. NativeCatalogFetch sends real transfers through curl to a local HTTPS
 * service and then looks into the download directory to see that no file is left. In both fixtures
 * outcome() turns the end of a task into a text, so one table column can hold success, user
 * messages and errors alike.
 */
#include "service/native_catalog.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/user_error.h"
#include "platform/linux/curl_http_session.h"
#include "policy/media_policy.h"
#include "runtime/cancellation.h"
#include "runtime/manual_loop.h"
#include "runtime/sleep.h"
#include "testing/https_test_service.h"
#include "testing/temporary_directory.h"

namespace harmonova {
namespace {

using testing::TemporaryDirectory;
using testing::HttpsTestService;
using testing::TestReply;
using testing::TestRequest;

using namespace std::chrono_literals;

using NativeCatalog::Reply;

// The texts are spelled out again and not shared with the code under test, so a changed message
// shows up as a failure.
constexpr char kOversizeOrIncomplete[] = "Сервер вернул слишком большую или неполную запись.";
constexpr char kUnavailable[] = "Полная запись сейчас недоступна у источника.";
constexpr char kSlowDown[] = "Источник попросил подождать. Повтори попытку через минуту.";
constexpr char kNotRestored[] = "Не удалось восстановить сохранённый трек. Повтори попытку.";
constexpr char kInvalidRecord[] = "Сервер вернул некорректную запись.";
constexpr char kTooMany[] = "Сервер вернул слишком много записей.";
constexpr char kNotFound[] = "Сохранённая запись не найдена. Выбери другую версию песни.";
constexpr char kOk[] = "ok";

const std::string kOrigin = MediaPolicy::origin().text();
const std::string kPage = "https://soundcloud.com/band/song";
const std::string kOtherPage = "https://soundcloud.com/band/other-song";

// The id in the path has to equal the item's own id; an item whose audio URL names another id is
// dropped.
std::string audioFor(const std::string& id) { return kOrigin + "/music/audio/" + id + "/0123456789abcdef01234567.mp3"; }

// A catalog item that passes every rule.
Json item(const std::string& id = "123", const std::string& page = kPage) {
  return Json{{"id", id},       {"title", "Song"},        {"artist", "Band"}, {"duration", 200},
              {"audioUrl", audioFor(id)}, {"url", page}, {"cover", "https://img.example/c.jpg"}};
}

SavedTrack track(const Json& dictionary) {
  auto built = SavedTrack::make(dictionary);
  // A test record that SavedTrack refuses stops the test with its JSON, before an empty optional
  // could be read.
  if (!built) throw std::runtime_error("refused: " + dictionary.dump());
  return *built;
}

SavedTrack reference(const std::string& id, const std::string& page = kPage) {
  return track({{"id", id}, {"source", "catalog"}, {"audioUrl", ""}, {"url", page}});
}

// Built during start-up from kPage. Globals of one source file are initialised from top to bottom,
// so these two must stay below it.
const SavedTrack kByID = reference("123");
const SavedTrack kByRef = reference("ref:" + kPage);

// `reply` with a member "pad" of spaces, so that its text is exactly `size` bytes.
std::string padded(Json reply, std::size_t size) {
  // The empty member is added before measuring, so its name and quotes are already counted and
  // each space then adds exactly one byte. With a base of 300 bytes, a size of 64000 takes 63700
  // spaces. `size` must not be below the base, or the subtraction wraps.
  reply["pad"] = "";
  const std::size_t base = reply.dump().size();
  reply["pad"] = std::string(size - base, ' ');
  return reply.dump();
}

// What a finished task ended with: kOk, a UserError's text, or the kind of error.
template <class T>
std::string outcome(TaskHandle<T>& task) {
  // Reported as a text of its own, so a task that still waits fails the comparison and its result
  // is not asked for.
  if (!task.done()) return "not done";
  // The specific kinds are caught ahead of std::exception, which would otherwise take those that
  // derive from it.
  try {
    task.result();
    return kOk;
  } catch (const UserError& e) {
    return e.message();
  } catch (const CancellationError&) {
    return "cancelled";
  } catch (const HttpError& e) {
    return "http error " + std::to_string(static_cast<int>(e.kind()));
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

// Must build the same text as the HttpError branch of outcome(), because the two are compared as
// strings.
std::string httpError(HttpError::Kind kind) { return "http error " + std::to_string(static_cast<int>(kind)); }

TEST(NativeCatalogEndpoint, OneURLPerReferenceKind) {
  const SavedTrack stream = track({{"id", "123"}, {"audioUrl", audioFor("123")}, {"url", kPage}});
  const SavedTrack local = *SavedTrack::imported("local:0123abcd-4567-89ef-0123-456789abcdef", "a", "b", 10, "mp3");
  // The id is 2^53 + 1, which a double cannot hold; passed through a floating-point number it
  // would end in 992. It has to reach the URL digit for digit.
  const SavedTrack withoutPage = track({{"id", "9007199254740993"}, {"source", "catalog"}, {"audioUrl", ""}});
  const std::string oddPage = "https://soundcloud.com/a-b_c/d_e-f";
  struct Case {
    const char* what;
    SavedTrack track;
    std::optional<std::string> want;
  };
  const Case kCases[] = {
      {"catalog id", kByID, kOrigin + "/music/track/123"},
      {"catalog id without a page", withoutPage, kOrigin + "/music/track/9007199254740993"},
      // The page URL goes into the query as it is, ":" and "/" included.
      {"reference id", kByRef, kOrigin + "/music/search?q=" + kPage + "&offset=0"},
      {"reference id with - and _", reference("ref:" + oddPage, oddPage), kOrigin + "/music/search?q=" + oddPage + "&offset=0"},
      {"a playable stream", stream, std::nullopt},
      {"a local file", local, std::nullopt},
  };
  for (const Case& c : kCases) {
    const auto url = NativeCatalog::endpoint(c.track);
    // Optionals are compared, not texts, so "no endpoint" cannot be mistaken for an empty URL.
    EXPECT_EQ(url ? std::optional(url->text()) : std::nullopt, c.want) << c.what;
  }
  const auto search = NativeCatalog::endpoint(kByRef);
  ASSERT_TRUE(search);
  // Read back as query items, the unescaped page URL is still one value: its ":" and "/" do not
  // split it.
  EXPECT_EQ(search->queryItems(), (std::vector<QueryItem>{{"q", kPage}, {"offset", "0"}}));
  EXPECT_EQ(search->path(), "/music/search");
}

// One scripted reply of the request operation; `url` absent answers from the
// URL that was asked for.
struct Scripted {
  // The defaults describe a reply that passes the checks on status and type, so a case names only
  // what it changes. The constructor is not explicit, which lets the tables write {200, good}.
  Scripted(std::int64_t s = 200, std::string b = "", std::optional<std::string> m = "application/json",
           std::optional<std::string> u = std::nullopt)
      : status(s), body(std::move(b)), mimeType(std::move(m)), url(std::move(u)) {}

  std::int64_t status;
  std::string body;
  std::optional<std::string> mimeType;
  std::optional<std::string> url;
};

// Runs resolve() on the virtual-time loop against a scripted request.
class NativeCatalogResolve : public ::testing::Test {
 protected:
  TaskHandle<SavedTrack> start(const SavedTrack& t) {
    // Reads `script`, `takes` and `failure` when the request runs, not when start() is called.
    // resolve() takes the request by value, which keeps the closure alive for the coroutine.
    auto request = [this](const Url& url, Duration timeout) -> Task<Reply> {
      // Recorded ahead of the wait and the failure, so `calls` tells whether a request was made,
      // whatever became of it.
      calls.push_back({url.text(), timeout});
      if (takes > 0s) co_await sleep(takes);
      if (failure) std::rethrow_exception(failure);
      // A scripted URL must parse, as the optional is read without a check.
      co_return Reply{script.status, script.body, script.url ? *Url::parse(*script.url) : url, script.mimeType};
    };
    return spawn(loop, NativeCatalog::resolve(t, request));
  }

  std::string resolved(const SavedTrack& t, Scripted reply) {
    script = std::move(reply);
    auto task = start(t);
    // Time advances by exactly what the request takes, zero by default. A resolve() that waited
    // for anything else would come out as "not done".
    loop.advanceBy(takes);
    return outcome(task);
  }

  struct Call {
    std::string url;
    Duration timeout;
  };
  ManualLoop loop;
  Scripted script;
  Duration takes{};
  // Stays set until a test changes it, and takes precedence over `script`.
  std::exception_ptr failure;
  std::vector<Call> calls;
};

TEST_F(NativeCatalogResolve, CatalogIDBecomesThePlayableTrack) {
  // The empty "tracks" and the unknown "more" must not matter: for a catalog id only "track" is
  // read.
  script.body = Json{{"track", item()}, {"tracks", Json::array()}, {"more", 1}}.dump();
  auto task = start(kByID);
  loop.runUntilIdle();
  ASSERT_EQ(outcome(task), kOk);
  const SavedTrack& got = task.result();
  EXPECT_EQ(got.id(), "123");
  EXPECT_EQ(got.source(), "soundcloud");
  EXPECT_EQ(got.audioUrl(), audioFor("123"));
  EXPECT_EQ(got.sourceUrl(), kPage);
  EXPECT_EQ(got.title(), "Song");
  EXPECT_EQ(got.artist(), "Band");
  EXPECT_EQ(got.duration(), 200);
  EXPECT_EQ(got.cover(), "https://img.example/c.jpg");
  EXPECT_TRUE(got.sameCatalogIdentity(kByID));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].url, kOrigin + "/music/track/123");
  EXPECT_EQ(calls[0].timeout, 10s);
}

TEST_F(NativeCatalogResolve, ReferenceIDPicksTheItemOfItsPage) {
  // The match is written with the www host and a trailing slash; it parses to
  // the canonical page and so names the same track.
  script.body = Json{{"tracks", Json::array({item("1", kOtherPage), item("77", "https://www.soundcloud.com/band/song/"),
                                             item("2", kOtherPage)})}}
                    .dump();
  auto task = start(kByRef);
  loop.runUntilIdle();
  ASSERT_EQ(outcome(task), kOk);
  // The id comes from the matching item and not from the reference. Its neighbours on both sides
  // show that the position in the list plays no part.
  EXPECT_EQ(task.result().id(), "77");
  EXPECT_EQ(task.result().sourceUrl(), kPage);
  EXPECT_TRUE(task.result().sameCatalogIdentity(kByRef));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].url, kOrigin + "/music/search?q=" + kPage + "&offset=0");
}

TEST_F(NativeCatalogResolve, ReplyRules) {
  const std::string good = Json{{"track", item()}}.dump();
  std::string deep = good;
  for (int i = 0; i < 513; ++i) deep = "[" + deep + "]";
  // Builds {"x":[[...]],"track":{...}}: substr(1) drops the opening brace of the good record,
  // whose members then follow "x". The record alone would be accepted, so only the 513 brackets,
  // one object deeper than the limit of 512 allows, can cause the refusal.
  deep = "{\"x\":" + deep + "," + good.substr(1);
  struct Case {
    const char* what;
    Scripted reply;
    std::string want;
  };
  // The scripted request has no transfer limit, so the 64001-byte case reaches the size check in
  // resolve() itself. When several things are wrong the status alone picks the text: another URL
  // gives kNotRestored with 200 but kUnavailable with 404. A body that is an object but holds no
  // usable "track" is not an invalid record; it counts as not found.
  const Case kCases[] = {
      {"200 from the endpoint", {200, good}, kOk},
      {"exactly 64000 bytes", {200, padded(Json{{"track", item()}}, 64000)}, kOk},
      // Refused replies, judged by their status alone:
      {"64001 bytes", {200, padded(Json{{"track", item()}}, 64001)}, kNotRestored},
      {"404 with a valid record", {404, good}, kUnavailable},
      {"429", {429, good}, kSlowDown},
      {"500", {500, good}, kNotRestored},
      {"a redirect", {302, good}, kNotRestored},
      {"201", {201, good}, kNotRestored},
      {"empty body", {200, ""}, kNotRestored},
      {"another MIME type", {200, good, "text/html"}, kNotRestored},
      {"MIME type in another case", {200, good, "Application/json"}, kNotRestored},
      {"no MIME type", {200, good, std::nullopt}, kNotRestored},
      {"another URL", {200, good, "application/json", kOrigin + "/music/track/124"}, kNotRestored},
      {"another URL with 404", {404, good, "application/json", kOrigin + "/music/track/124"}, kUnavailable},
      {"the endpoint with a query", {200, good, "application/json", kOrigin + "/music/track/123?x"}, kNotRestored},
      // Accepted replies whose body is no record:
      {"not JSON", {200, "<html>"}, kInvalidRecord},
      {"truncated JSON", {200, good.substr(0, good.size() - 1)}, kInvalidRecord},
      {"an array", {200, "[" + good + "]"}, kInvalidRecord},
      {"a text", {200, "\"track\""}, kInvalidRecord},
      {"nested past the limit", {200, deep}, kInvalidRecord},
      {"invalid UTF-8", {200, "{\"track\":{\"title\":\"\xff\"}}"}, kInvalidRecord},
      {"a lone surrogate escape", {200, R"({"track":{"title":"\ud800"}})"}, kInvalidRecord},
      // Records without the one item:
      {"no track member", {200, "{}"}, kNotFound},
      {"track is a list", {200, Json{{"track", Json::array({item()})}}.dump()}, kNotFound},
      {"only tracks, read for a reference id only", {200, Json{{"tracks", Json::array({item()})}}.dump()}, kNotFound},
  };
  for (const Case& c : kCases) EXPECT_EQ(resolved(kByID, c.reply), c.want) << c.what;
}

TEST_F(NativeCatalogResolve, ItemListRules) {
  const auto list = [](std::size_t others, std::size_t matches) {
    Json tracks = Json::array();
    // The others get ids 1, 2, ... on another page, and the matches get 100, 101, ... on the page
    // searched for. list(19, 1) therefore holds ids 1 to 19 and 100, and only the page can select
    // the last one.
    for (std::size_t i = 0; i < others; ++i) tracks.push_back(item(std::to_string(i + 1), kOtherPage));
    for (std::size_t i = 0; i < matches; ++i) tracks.push_back(item(std::to_string(100 + i)));
    return Json{{"tracks", tracks}}.dump();
  };
  struct Case {
    const char* what;
    std::string body;
    std::string want;
  };
  // 20 and 21 items stand on the two sides of the limit, each with one good match, so the count
  // alone decides. The two matches differ in id but share the page, which leaves no single answer.
  // In the mixed list the valid item comes first and is still lost to the 1 after it.
  const Case kCases[] = {
      {"20 items, one match", list(19, 1), kOk},
      {"21 items, one match", list(20, 1), kTooMany},
      {"two matches", list(0, 2), kNotFound},
      {"no match", list(3, 0), kNotFound},
      {"empty list", list(0, 0), kNotFound},
      {"one element not an object", R"({"tracks":[)" + item().dump() + ",1]}", kNotFound},
      {"tracks is an object", Json{{"tracks", item()}}.dump(), kNotFound},
      {"only track, read for a catalog id only", Json{{"track", item()}}.dump(), kNotFound},
  };
  for (const Case& c : kCases) EXPECT_EQ(resolved(kByRef, {200, c.body}), c.want) << c.what;
}

TEST_F(NativeCatalogResolve, CandidateRules) {
  struct Case {
    const char* what;
    // Changes one fresh valid item, so a dropped item can be put down to this change.
    std::function<void(Json&)> change;
    bool kept;
    // A pointer, because the address also tells below which kind of reply to build.
    const SavedTrack* reference = &kByID;
  };
  std::string combining;
  // Each round adds a letter and a combining accent: one character to the reader, two code points
  // and three bytes. The title thus has 900 bytes and still fits the limit of 300, which counts
  // graphemes.
  for (int i = 0; i < 300; ++i) combining += "e\u0301";  // 300 characters, 600 code points
  // The kept cases sit on the limits and the dropped ones just beyond: 300 and 301 characters,
  // 1200 and 1200.5. An artist may be empty but not absent, while a title needs something visible.
  // "another catalog id" changes the audio URL as well, so that the item is valid in itself and
  // only its identity rules it out. "still a reference" likewise makes a well-formed track, but
  // not a playable one.
  const Case kCases[] = {
      {"unchanged", [](Json&) {}, true},
      {"title of 300 characters", [&](Json& j) { j["title"] = combining; }, true},
      {"title with spaces around", [](Json& j) { j["title"] = "  Song \n"; }, true},
      {"empty artist", [](Json& j) { j["artist"] = ""; }, true},
      {"artist of 300 characters", [](Json& j) { j["artist"] = std::string(300, 'a'); }, true},
      {"duration 1200", [](Json& j) { j["duration"] = 1200; }, true},
      {"duration 0.5", [](Json& j) { j["duration"] = 0.5; }, true},
      {"source soundcloud", [](Json& j) { j["source"] = "soundcloud"; }, true},
      {"no cover", [](Json& j) { j.erase("cover"); }, true},
      {"local false", [](Json& j) { j["local"] = false; }, true},
      // Dropped:
      {"title only spaces", [](Json& j) { j["title"] = "   "; }, false},
      {"title only other white space", [](Json& j) { j["title"] = "\u00a0\t\n\u2028"; }, false},
      {"empty title", [](Json& j) { j["title"] = ""; }, false},
      {"title of 301 characters", [&](Json& j) { j["title"] = combining + "e"; }, false},
      {"no title", [](Json& j) { j.erase("title"); }, false},
      {"title a number", [](Json& j) { j["title"] = 5; }, false},
      {"artist of 301 characters", [](Json& j) { j["artist"] = std::string(301, 'a'); }, false},
      {"no artist", [](Json& j) { j.erase("artist"); }, false},
      {"artist null", [](Json& j) { j["artist"] = nullptr; }, false},
      {"duration 0", [](Json& j) { j["duration"] = 0; }, false},
      {"duration 1200.5", [](Json& j) { j["duration"] = 1200.5; }, false},
      {"duration negative", [](Json& j) { j["duration"] = -3; }, false},
      {"duration true", [](Json& j) { j["duration"] = true; }, false},
      {"duration a text", [](Json& j) { j["duration"] = "200"; }, false},
      {"no duration", [](Json& j) { j.erase("duration"); }, false},
      {"audio URL under url only", [](Json& j) { j["url"] = j["audioUrl"]; j.erase("audioUrl"); }, false},
      {"audio URL of another id", [](Json& j) { j["audioUrl"] = audioFor("124"); }, false},
      {"audio URL not on the service", [](Json& j) { j["audioUrl"] = "https://cdn.example/music/audio/123/0123456789abcdef01234567.mp3"; }, false},
      {"no page URL", [](Json& j) { j.erase("url"); }, false},
      {"page URL not canonical", [](Json& j) { j["url"] = "https://example.com/band/song"; }, false},
      {"still a reference", [](Json& j) { j["source"] = "catalog"; j["audioUrl"] = ""; }, false},
      {"another source", [](Json& j) { j["source"] = "youtube"; }, false},
      {"local true", [](Json& j) { j["local"] = true; }, false},
      {"another catalog id", [](Json& j) { j["id"] = "124"; j["audioUrl"] = audioFor("124"); }, false},
      {"another page for a reference id", [](Json& j) { j["url"] = kOtherPage; }, false, &kByRef},
  };
  for (const Case& c : kCases) {
    Json changed = item();
    c.change(changed);
    // An id reference reads "track" and a page reference reads "tracks", so the item has to be put
    // where resolve() will look for it.
    const std::string body = c.reference == &kByID ? Json{{"track", changed}}.dump()
                                                   : Json{{"tracks", Json::array({changed})}}.dump();
    // The item is the only one in the reply, so dropping it shows as kNotFound.
    EXPECT_EQ(resolved(*c.reference, {200, body}), c.kept ? kOk : kNotFound) << c.what;
  }
}

TEST_F(NativeCatalogResolve, PlayableTracksComeBackAtOnceWithoutARequest) {
  const SavedTrack stream = track({{"id", "123"}, {"audioUrl", audioFor("123")}, {"title", "Kept"}});
  const SavedTrack local = *SavedTrack::imported("local:0123abcd-4567-89ef-0123-456789abcdef", "a", "b", 10, "flac");
  // The stream has no page URL and would fail the rules for items; it still comes back, since
  // those rules apply to replies only.
  for (const SavedTrack& t : {stream, local}) {
    auto task = start(t);
    loop.runUntilIdle();  // no time passes: nothing is waited for
    ASSERT_EQ(outcome(task), kOk) << t.id();
    EXPECT_EQ(task.result().id(), t.id());
    EXPECT_EQ(task.result().title(), t.title());
    EXPECT_EQ(task.result().source(), t.source());
    EXPECT_EQ(task.result().fileExtension(), t.fileExtension());
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(NativeCatalogResolve, ErrorsOfTheRequestPassThroughUnchanged) {
  struct Case {
    const char* what;
    std::exception_ptr error;
    std::string want;
  };
  const Case kCases[] = {
      {"its own user text", std::make_exception_ptr(UserError("Свой текст.")), "Свой текст."},
      {"a transport error", std::make_exception_ptr(HttpError(HttpError::Kind::timedOut, "slow")),
       httpError(HttpError::Kind::timedOut)},
      {"anything else", std::make_exception_ptr(std::runtime_error("disk")), "other: disk"},
  };
  for (const Case& c : kCases) {
    failure = c.error;
    // The scripted reply is a good one, so an error that got lost on the way would show up as
    // "ok".
    EXPECT_EQ(resolved(kByID, {200, Json{{"track", item()}}.dump()}), c.want) << c.what;
  }
}

TEST_F(NativeCatalogResolve, PlayableTrackComesBackAsItIsEvenInACancelledTask) {
  const SavedTrack stream = track({{"id", "123"}, {"audioUrl", audioFor("123")}, {"url", kPage}});
  // Declared ahead of the coroutine, which cancels its own task through it. The body must not run
  // before the assignment below, so it is left to the loop to start it.
  TaskHandle<SavedTrack> handle;
  auto body = [&]() -> Task<SavedTrack> {
    handle.cancel();
    // Throws when called, so a request made by mistake would turn the outcome into "other: ...".
    co_return co_await NativeCatalog::resolve(stream, [](const Url&, Duration) -> Task<Reply> {
      throw std::logic_error("no request for a playable track");
    });
  };
  handle = spawn(loop, body());
  loop.runUntilIdle();
  ASSERT_EQ(outcome(handle), kOk);
  // Compares the stored form, so a change to any saved field would be noticed and not only one to
  // the id.
  EXPECT_EQ(handle.result().stored(), stream.stored());
}

TEST_F(NativeCatalogResolve, CancellationStopsBeforeAndAfterTheRequest) {
  // Cancelled before it starts: no request at all.
  auto early = start(kByID);
  // Cancelled before the loop has run the task, so the check ahead of the request is the one that
  // stops it.
  early.cancel();
  loop.runUntilIdle();
  EXPECT_EQ(outcome(early), "cancelled");
  EXPECT_TRUE(calls.empty());

  // Cancelled while the request runs: its 404 reply is never judged.
  script = {404, "{}"};
  // The delay opens a window in which the request is under way and the task can be cancelled.
  takes = 5s;
  auto late = start(kByID);
  loop.advanceBy(1s);
  ASSERT_EQ(calls.size(), 1u);
  late.cancel();
  // 1 + 5 = 6 s is past the 5 s the request takes. Had the cancellation been ignored, the 404
  // would be in by now and the outcome would be kUnavailable.
  loop.advanceBy(5s);
  EXPECT_EQ(outcome(late), "cancelled");
}

// fetch() and resolve() against a real local HTTPS service through curl.
class NativeCatalogFetch : public ::testing::Test {
 protected:
  template <class T>
  std::string finish(TaskHandle<T>& task) {
    // An EXPECT and not an ASSERT, because the function returns a value. If the wait gives up,
    // outcome() adds "not done".
    EXPECT_TRUE(loop.runUntil([&] { return task.done(); }));
    return outcome(task);
  }

  std::string resolved(const SavedTrack& t) {
    // Downloads go to the fixture's own directory, so its list of names shows whether a file was
    // left behind.
    auto task = spawn(loop, NativeCatalog::resolve(t, NativeCatalog::fetcher(sessions, downloads.path())));
    return finish(task);
  }

  // Calls fetch() without resolve(), which makes statuses visible that resolve() would turn into a
  // message.
  TaskHandle<Reply> fetched(const std::string& path) {
    auto task = spawn(loop, NativeCatalog::fetch(sessions, *Url::parse(service.url(path)), 10s,
                                                 downloads.path()));
    EXPECT_TRUE(loop.runUntil([&] { return task.done(); }));
    return task;
  }

  // The loop outlives the service, whose threads may still post to it.
  ManualLoop loop;
  TemporaryDirectory downloads;
  HttpsTestService service;
  // Needs the route of the running service, so it stays below `service`. Members are destroyed in
  // reverse order: the sessions go first, and the download directory outlives both.
  CurlHttpSessionFactory sessions{service.route()};
};

TEST_F(NativeCatalogFetch, ResolvesThroughTheServiceAndLeavesNoFile) {
  const std::string body = Json{{"track", item()}}.dump();
  service.on("/music/track/123", TestReply::bytes(body, "application/json; charset=utf-8"));
  // The item's id 55 is unlike anything in the reference; it is found by its page.
  service.on("/music/search", TestReply::json(200, Json{{"tracks", Json::array({item("55")})}}.dump()));

  auto reply = fetched("/music/track/123");
  ASSERT_EQ(outcome(reply), kOk);
  EXPECT_EQ(reply.result().status, 200);
  EXPECT_EQ(reply.result().body, body);
  // The reply names the public origin although the local service answered: the route changes where
  // the connection goes, not the URL. resolve() depends on that, as it compares the two URLs.
  EXPECT_EQ(reply.result().url.text(), kOrigin + "/music/track/123");
  EXPECT_EQ(reply.result().mimeType, "application/json");  // the charset parameter is dropped

  EXPECT_EQ(resolved(kByID), kOk);
  EXPECT_EQ(resolved(kByRef), kOk);
  const auto requests = service.requests();
  // One from the direct fetch and one from each resolve(), in that order, so indexes 1 and 2 below
  // belong to the id and the page reference.
  ASSERT_EQ(requests.size(), 3u);
  for (const TestRequest& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Cookie"), std::nullopt);
  }
  EXPECT_EQ(requests[1].target, "/music/track/123");
  EXPECT_EQ(requests[2].target, "/music/search?q=" + kPage + "&offset=0");
  EXPECT_TRUE(downloads.names().empty());
}

TEST_F(NativeCatalogFetch, StatusesOfTheServiceReachTheRules) {
  service.on("/music/track/123", TestReply::redirect(302, service.url("/music/track/124")));
  // The target of the redirect would answer with a valid record, so following it would go
  // unnoticed without the check of the paths below.
  service.on("/music/track/124", TestReply::json(200, Json{{"track", item("124")}}.dump()));
  auto redirect = fetched("/music/track/123");
  ASSERT_EQ(outcome(redirect), kOk);
  EXPECT_EQ(redirect.result().status, 302);  // the redirect itself is the reply
  EXPECT_EQ(resolved(kByID), kNotRestored);
  for (const TestRequest& r : service.requests()) EXPECT_EQ(r.path, "/music/track/123");

  // Replaces the earlier answer for the same path.
  service.on("/music/track/123", TestReply::json(429, "{}"));
  EXPECT_EQ(resolved(kByID), kSlowDown);
  service.on("/music/track/123", TestReply::json(404, Json{{"track", item()}}.dump()));
  EXPECT_EQ(resolved(kByID), kUnavailable);
  EXPECT_TRUE(downloads.names().empty());
}

TEST_F(NativeCatalogFetch, BodySizeLimits) {
  const auto reply = [](std::size_t size, bool chunked) {
    // Size 0 stands for an empty body, which padded() cannot make because it does not go below the
    // size of the record.
    TestReply r = TestReply::json(200, size ? padded(Json{{"track", item()}}, size) : "");
    // A chunked reply announces no length, so the limit can only act on the bytes that have
    // arrived.
    r.chunked = chunked;
    r.chunkSize = 4000;
    return r;
  };
  struct Case {
    const char* what;
    TestReply reply;
    std::string want;
  };
  // An oversized body ends as an HttpError of kind `cancelled`, which is not a CancellationError:
  // the transfer was stopped, not the task. An empty body transfers without trouble and is refused
  // only afterwards, by received().
  const Case kCases[] = {
      {"64000 bytes announced", reply(64000, false), kOk},
      {"64000 bytes chunked", reply(64000, true), kOk},
      // The delegate cancels at the announced length, or once 64001 bytes are in.
      {"64001 bytes announced", reply(64001, false), httpError(HttpError::Kind::cancelled)},
      {"64001 bytes chunked", reply(64001, true), httpError(HttpError::Kind::cancelled)},
      {"empty body", reply(0, false), kOversizeOrIncomplete},
      {"empty chunked body", reply(0, true), kOversizeOrIncomplete},
  };
  for (const Case& c : kCases) {
    service.on("/music/track/123", c.reply);
    EXPECT_EQ(resolved(kByID), c.want) << c.what;
    EXPECT_TRUE(downloads.names().empty()) << c.what;
  }
}

TEST_F(NativeCatalogFetch, BodyShorterThanAnnouncedIsRefused) {
  TestReply reply = TestReply::json(200, Json{{"track", item()}}.dump());
  // Announces 10 bytes more than will be sent. The transfer itself fails on that, so the length
  // check in received() is not reached; the table in the next test covers it.
  reply.announcedLength = reply.body.size() + 10;
  service.on("/music/track/123", reply);
  EXPECT_EQ(resolved(kByID), httpError(HttpError::Kind::transport));  // curl itself refuses it
  EXPECT_TRUE(downloads.names().empty());
}

TEST(NativeCatalogReceived, JudgesTheDownloadedFileAndRemovesIt) {
  const TemporaryDirectory directory;
  const std::string endpoint = kOrigin + "/music/track/123";
  struct Case {
    const char* what;
    std::optional<std::size_t> fileBytes;  // absent: no file at all
    std::string url;
    std::int64_t announced;
    std::string want;
  };
  // A length of -1 means that none was announced and switches the comparison off. The 64001-byte
  // case uses it so that the size rule alone is at work. An absent file is a file error and not a
  // user message.
  const Case kCases[] = {
      {"announced and equal", 2, endpoint, 2, kOk},
      {"length unknown", 2, endpoint, -1, kOk},
      {"exactly 64000 bytes", 64000, endpoint, 64000, kOk},
      // Refused:
      {"empty file", 0, endpoint, 0, kOversizeOrIncomplete},
      {"64001 bytes", 64001, endpoint, -1, kOversizeOrIncomplete},
      {"no response URL", 2, "", 2, kOversizeOrIncomplete},
      {"response URL does not parse", 2, "not a url", 2, kOversizeOrIncomplete},
      {"announced more", 2, endpoint, 3, kOversizeOrIncomplete},
      {"announced less", 2, endpoint, 1, kOversizeOrIncomplete},
      {"file gone", std::nullopt, endpoint, 2, "file error"},
  };
  for (const Case& c : kCases) {
    // The status is 201, which resolve() would refuse, to show that received() passes it on
    // without judging it.
    HttpResponse response{.url = c.url, .status = 201, .mimeType = "application/json",
                          .expectedContentLength = c.announced};
    const std::string bytes = c.fileBytes ? std::string(*c.fileBytes, 'x') : "";
    // In the absent case the path points into the directory but nothing is written there, so
    // taking the file's size throws.
    response.file = c.fileBytes ? directory.write(".download-test", bytes) : directory.path() / ".download-test";
    std::string got;
    try {
      // `response` is passed as a copy. The file on disk is not copied, so its removal can be
      // checked below.
      const Reply reply = NativeCatalog::internal::received(response);
      got = kOk;
      EXPECT_EQ(reply.status, 201) << c.what;
      EXPECT_EQ(reply.body, bytes) << c.what;
      EXPECT_EQ(reply.url.text(), c.url) << c.what;
      EXPECT_EQ(reply.mimeType, "application/json") << c.what;
    } catch (const UserError& e) {
      got = e.message();
    } catch (const std::filesystem::filesystem_error&) {
      got = "file error";
    }
    EXPECT_EQ(got, c.want) << c.what;
    // Checked after success and failure alike: the file must be gone either way.
    EXPECT_TRUE(directory.names().empty()) << c.what;
  }
}

TEST_F(NativeCatalogFetch, CancelledMidTransferLeavesNoFile) {
  bool arrived = false;
  TestReply stalled = TestReply::json(200, padded(Json{{"track", item()}}, 20000));
  // The service stops after 5000 of 20000 bytes, so the transfer cannot finish by itself and only
  // the cancellation can end it.
  stalled.stallAfter = 5000;
  service.on("/music/track/123", [&](const TestRequest&) {
    // Posted to the loop because the handler may run on a thread of the service; `arrived` is then
    // written and read on the loop's side only.
    loop.post([&] { arrived = true; });
    return stalled;
  });
  auto task = spawn(loop, NativeCatalog::resolve(kByID, NativeCatalog::fetcher(sessions, downloads.path())));
  ASSERT_TRUE(loop.runUntil([&] { return arrived; }));
  // The download's file exists before the request is sent.
  EXPECT_EQ(downloads.names().size(), 1u);
  task.cancel();
  // Has to come out as the task's cancellation and not as the "http error" text of a stopped
  // transfer.
  EXPECT_EQ(finish(task), "cancelled");
  EXPECT_TRUE(downloads.names().empty());
}

}  // namespace
}  // namespace harmonova
