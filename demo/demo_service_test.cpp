// The demo service over real HTTPS, as the program meets it (curl on its
// route, trusting the service's one certificate for the service host), read
// by the program's own clients: the catalog client resolves every track the
// demo application offers, the preparation reply parser and the player's
// download checks accept its audio, and the login's exchange signs in through
// the confirmation page a browser is shown.
#include "demo/demo_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <exception>
#include <string>

#include "base/user_error.h"
#include "login/login_exchange.h"
#include "platform/linux/curl_http_session.h"
#include "policy/media_policy.h"
#include "policy/saved_track.h"
#include "runtime/manual_loop.h"
#include "service/audio_preparation.h"
#include "service/native_catalog.h"
#include "service_host.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;

// Requests name the real host, not 127.0.0.1. The sessions' connectTo route brings them to the
// local service, so the certificate's host name still matches.
const std::string kOrigin = "https://" + std::string(build::kServiceHost);

// The tracks' files, made once for every run of these tests.
const std::filesystem::path kCache = HARMONOVA_DEMO_TEST_CACHE;

// googletest builds a new fixture object for each test, so service, sessions and loop are not
// shared; only the files under kCache are.
class DemoServiceTest : public ::testing::Test {
 protected:
  // With 0ms a track counts as prepared from its first prepare request on. A derived fixture
  // passes a longer time to hold it in the preparing state.
  explicit DemoServiceTest(std::chrono::milliseconds preparing = 0ms)
      : service_({.cacheDirectory = kCache, .preparing = preparing}),
        sessions_(HttpTestRoute{.connectTo = service_.connectTo(), .caFile = service_.certificateFile()}) {
    // The service answers while its files are still being made, so without this wait the results
    // would depend on the state of the cache folder.
    service_.audioFiles().wait();
  }

  // A blocking GET through a new session that is not cancelled during the call. The cap of 4 << 20
  // is 4,194,304 bytes and must stay above the size of a whole track, which one test downloads.
  HttpResponse get(const std::string& path, HttpHeaders headers = {}) {
    std::shared_ptr<HttpSession> session = sessions_.makeSession({});
    const std::atomic<bool> cancelled = false;
    return session->perform({.url = kOrigin + path, .headers = std::move(headers), .maximumBodyBytes = 4 << 20},
                            cancelled);
  }

  // Runs `task` to its end.
  template <class T>
  TaskHandle<T> finished(Task<T> task) {
    TaskHandle<T> handle = spawn(loop_, std::move(task));
    // A task that is not done after 20 s is recorded as a failure but does not end the test, so
    // the caller still gets a handle to look at.
    EXPECT_TRUE(loop_.runUntil([&] { return handle.done(); }, 20s));
    return handle;
  }

  // How a finished task failed: "" for not at all, else its UserError's text.
  template <class T>
  static std::string failure(TaskHandle<T>& handle) {
    // An error that is not a UserError comes back with the prefix "other: ", so a comparison with
    // an expected user message fails and shows where the text came from.
    if (!handle.error()) return "";
    try {
      std::rethrow_exception(handle.error());
    } catch (const UserError& e) {
      return e.message();
    } catch (const std::exception& e) {
      return std::string("other: ") + e.what();
    }
  }

  // Declared first because sessions_ takes its route and certificate from it during construction;
  // for the same reason it is destroyed last, after the sessions that talk to it.
  DemoService service_;
  CurlHttpSessionFactory sessions_;
  ManualLoop loop_;
};

TEST_F(DemoServiceTest, TheCatalogClientResolvesEveryTrackTheApplicationOffers) {
  const Json offered = DemoCatalog::pageTracks();
  // The loop pairs both lists by index, so a difference in size has to end the test before
  // anything is read past the end.
  ASSERT_EQ(offered.size(), DemoCatalog::tracks().size());
  for (std::size_t i = 0; i < offered.size(); ++i) {
    const DemoTrack& demo = DemoCatalog::tracks()[i];
    const std::optional<SavedTrack> reference = SavedTrack::make(offered[i]);
    ASSERT_TRUE(reference && reference->isCatalogReference()) << offered[i].dump();
    auto resolved = finished(NativeCatalog::resolve(*reference, NativeCatalog::fetcher(sessions_)));
    // result() is read next, so a failed task must end the test here; the comparison prints its
    // message.
    ASSERT_EQ(failure(resolved), "");
    const SavedTrack& track = resolved.result();
    // Holds also for the entry offered by its page: its reference id starts with "ref:", while the
    // resolved track carries the catalog's own id and still matches the reference below.
    EXPECT_EQ(track.id(), demo.id);
    EXPECT_EQ(track.title(), demo.title);
    EXPECT_EQ(track.audioUrl(), demo.audioUrl());
    EXPECT_EQ(track.sourceUrl(), demo.pageUrl());
    EXPECT_EQ(track.duration(), demo.piece.seconds);
    EXPECT_TRUE(track.sameCatalogIdentity(*reference));
  }
  // The last one is offered by its page: the search answers it.
  EXPECT_TRUE(offered.back()["id"].get<std::string>().starts_with("ref:"));
  // An id outside the demo catalog. The refusal has to be a UserError with exactly the text below,
  // not a transport or parse failure.
  const std::optional<SavedTrack> unknown =
      SavedTrack::make(Json{{"id", "999"}, {"source", "catalog"}, {"audioUrl", ""}});
  auto refused = finished(NativeCatalog::resolve(*unknown, NativeCatalog::fetcher(sessions_)));
  EXPECT_EQ(failure(refused), "Полная запись сейчас недоступна у источника.");
}

TEST_F(DemoServiceTest, APreparedTrackIsReadyAndItsAudioComesWholeOrInRanges) {
  const DemoTrack& demo = DemoCatalog::tracks()[1];
  // The audio requests below depend on this one: a track counts as prepared only after its
  // preparation was asked for, and its audio is not served before that.
  const HttpResponse prepared = get(demo.preparePath(), {{"Accept", "application/json"}});
  EXPECT_EQ(prepared.mimeType, "application/json");
  const AudioPreparation::Reply ready = AudioPreparation::parse(prepared.status, prepared.body, demo.audioUrl());
  EXPECT_TRUE(ready.ready);

  // As the player's download judges it: 200, audio/mpeg, its length, an MP3.
  const HttpResponse whole = get(demo.audioPath());
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.mimeType, "audio/mpeg");
  EXPECT_EQ(whole.expectedContentLength, std::int64_t(whole.body.size()));
  EXPECT_TRUE(whole.body.starts_with("ID3"));
  EXPECT_GT(whole.body.size(), 100'000u);

  // Both ends of a byte range are inclusive, so 1000-1999 is 1000 bytes, the same as substr(1000,
  // 1000).
  const HttpResponse part = get(demo.audioPath(), {{"Range", "bytes=1000-1999"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes 1000-1999/" + std::to_string(whole.body.size()));
  EXPECT_EQ(part.body, whole.body.substr(1000, 1000));
  // An open range runs to the last byte. For a body of 200000 bytes this asks for "bytes=199990-"
  // and gets the last 10.
  const HttpResponse tail = get(demo.audioPath(), {{"Range", "bytes=" + std::to_string(whole.body.size() - 10) + "-"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, whole.body.substr(whole.body.size() - 10));
}

class DemoServicePreparingTest : public DemoServiceTest {
 protected:
  // 24 hours do not pass during a test, so a track that was asked for stays in its preparing
  // state.
  DemoServicePreparingTest() : DemoServiceTest(24h) {}
};

TEST_F(DemoServicePreparingTest, ATrackIsPreparingAtFirstAndItsAudioNotYetServed) {
  const DemoTrack& demo = DemoCatalog::tracks()[0];
  // Asked twice, because a repeated request must neither make the track ready nor change the retry
  // time the client is told.
  for (int poll = 0; poll < 2; ++poll) {
    const HttpResponse preparing = get(demo.preparePath());
    EXPECT_EQ(preparing.status, 202);
    const AudioPreparation::Reply reply = AudioPreparation::parse(preparing.status, preparing.body, demo.audioUrl());
    EXPECT_FALSE(reply.ready);
    EXPECT_EQ(reply.retryAfter, 400ms);
  }
  const HttpResponse early = get(demo.audioPath());
  EXPECT_EQ(early.status, 404);
  EXPECT_NE(early.mimeType, "audio/mpeg");
}

// Follows one login code through its life: pending, approved by the page's form, granted with a
// token, then unknown. Each step needs the one before it.
TEST_F(DemoServiceTest, TheLoginSignsInThroughTheConfirmationPageABrowserIsShown) {
  // One exchange of the program's login, which must succeed: its JSON object.
  auto exchange = [&](const char* path, std::optional<Json> body) {
    auto reply = finished(LoginExchange::request(sessions_, path, std::move(body), std::nullopt, std::nullopt));
    EXPECT_EQ(failure(reply), "") << path;
    // EXPECT_EQ does not leave the lambda, so a failed request returns a null Json instead of
    // reading a result that is not there.
    return reply.error() ? Json() : reply.result().object;
  };
  const Json start = exchange("/api/desktop/start", Json::object());
  const std::string code = start.value("code", "");
  const std::string confirmation = start.value("verificationUrl", "");
  ASSERT_TRUE(MediaPolicy::verification(confirmation, code)) << start.dump();
  // Polling names the login by deviceCode, while the page and its form use `code`; both come from
  // the same start reply.
  const Json poll{{"deviceCode", start["deviceCode"]}};
  // The whole object is compared, so a pending reply may carry nothing else, such as a token.
  EXPECT_EQ(exchange("/api/desktop/poll", poll), Json({{"pending", true}}));

  // The browser's page: the code, and the button that approves it.
  const std::optional<std::string> page = service_.browserUrl(confirmation);
  ASSERT_TRUE(page);
  const std::string local = "http://127.0.0.1:";
  ASSERT_TRUE(page->starts_with(local)) << *page;
  httplib::Client browser(page->substr(0, page->find('/', local.size())));
  const httplib::Result shown = browser.Get(page->substr(page->find('/', local.size())));
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->body.find("<body data-state=\"waiting\">"), std::string::npos);
  EXPECT_NE(shown->body.find(code), std::string::npos);
  EXPECT_EQ(browser.Get("/connect/approve?code=" + code)->status, 404);  // only the form's POST approves
  const httplib::Result approved =
      browser.Post("/connect/approve", "code=" + code, "application/x-www-form-urlencoded");
  ASSERT_TRUE(approved);
  EXPECT_NE(approved->body.find("<body data-state=\"approved\">"), std::string::npos);

  const Json granted = exchange("/api/desktop/poll", poll);
  EXPECT_EQ(granted["pending"], false);
  const std::string token = granted["token"];
  const std::string account = *MediaPolicy::accountID(field(granted["user"], "id"));
  // The one token must be accepted in both forms, as a bearer token and as a cookie.
  for (bool cookie : {false, true}) {
    auto verified = finished(LoginExchange::verify(sessions_, token, account, cookie));
    EXPECT_EQ(failure(verified), "") << (cookie ? "cookie" : "bearer");
  }
  // An approved login must not admit other tokens: one the service did not issue is refused for
  // the same account.
  auto stranger = finished(LoginExchange::verify(sessions_, std::string(43, 'x'), account, true));
  EXPECT_EQ(failure(stranger), "Не удалось подтвердить аккаунт. Войди заново.");
  // A used code is no code: the page says so.
  EXPECT_NE(browser.Get(page->substr(page->find('/', local.size())))->body.find("<body data-state=\"unknown\">"),
            std::string::npos);
}

TEST_F(DemoServiceTest, TheApplicationPageCarriesTheCatalogAndOnlyItsOwnConfirmationPageGoesToTheBrowser) {
  const HttpResponse app = get("/app/");
  EXPECT_EQ(app.status, 200);
  EXPECT_EQ(app.mimeType, "text/html");
  EXPECT_NE(app.body.find(DemoCatalog::pageTracks().dump()), std::string::npos);
  // A placeholder of the page's template that was left unfilled would still show its opening
  // braces.
  EXPECT_EQ(app.body.find("{{"), std::string::npos);
  EXPECT_EQ(get("/app/demo.js").mimeType, "text/javascript");
  EXPECT_EQ(get("/app/demo.css").mimeType, "text/css");

  const std::string host = build::kServiceHost;
  EXPECT_EQ(service_.browserUrl("https://" + host + "/connect?code=ABCD-EFGH-JK").value_or("").substr(0, 17),
            "http://127.0.0.1:");
  const std::string kRefused[] = {
      "https://elsewhere.example/connect?code=ABCD-EFGH-JK",  // another host
      "http://" + host + "/connect?code=ABCD-EFGH-JK",        // not https
      "https://" + host + ":8443/connect?code=ABCD-EFGH-JK",  // another port
      "https://" + host + "/app/",                            // another page
      "/connect?code=ABCD-EFGH-JK",                           // not absolute
  };
  for (const std::string& url : kRefused) EXPECT_FALSE(service_.browserUrl(url)) << url;
}

}  // namespace
}  // namespace harmonova
