// The cookie store's contract, as the shared fake keeps it: every test of the
// login relies on these rules being those of a real browser's store.
#include "platform/cookie_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/manual_loop.h"
#include "testing/fake_cookie_store.h"
#include "testing/fake_wall_clock.h"

namespace harmonova {
namespace {

using testing::FakeWallClock;

using testing::FakeCookieStore;

// Builds a cookie that meets both name prefix rules by default: secure, host-only domain, path
// "/". A test then spoils one property at a time. `expires` stays absent, so the cookie never runs
// out unless a test sets it.
HttpCookie cookie(std::string name, std::string value, std::string domain = "music.example",
                  std::string path = "/") {
  return HttpCookie{.name = std::move(name), .value = std::move(value), .domain = std::move(domain),
                    .path = std::move(path), .secure = true};
}

std::vector<std::string> values(const std::vector<HttpCookie>& cookies) {
  std::vector<std::string> out;
  for (const HttpCookie& c : cookies) out.push_back(c.name + "=" + c.value + "@" + c.domain + c.path);
  return out;
}

class FakeCookieStoreTest : public ::testing::Test {
 protected:
  // The store is built from the loop and the clock, so both are declared before it; members are
  // destroyed in reverse order, so they also outlive it.
  ManualLoop loop;
  FakeWallClock clock;
  FakeCookieStore store{loop, clock};
};

TEST_F(FakeCookieStoreTest, CompletesLaterOnceInCallOrderAndActsAtTheCall) {
  std::vector<std::string> order;
  // Optional, so that a completion that never ran can be told from one that delivered an empty
  // list.
  std::optional<std::vector<HttpCookie>> read;
  store.setCookie(cookie("a", "1"), [&] { order.push_back("set"); });
  // Called before the set has completed, it already sees the set's result.
  store.allCookies([&](std::vector<HttpCookie> cookies) {
    order.push_back("all");
    read = std::move(cookies);
  });
  // Called before the read's completion has run, yet the read must still list a=1: its result is
  // fixed by the order of the calls, not by when the completions arrive.
  store.deleteCookie(cookie("a", "1"), [&](bool removed) { order.push_back(removed ? "delete" : "kept"); });
  // No completion may run inside the call that started it, so nothing is recorded until the loop
  // runs.
  EXPECT_TRUE(order.empty());
  loop.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"set", "all", "delete"}));
  ASSERT_TRUE(read);
  EXPECT_EQ(values(*read), std::vector<std::string>{"a=1@music.example/"});
  EXPECT_TRUE(store.contents().empty());
  EXPECT_EQ(store.calls().size(), 3u);
}

// What the page put in the cookie's place since the caller looked stays.
TEST_F(FakeCookieStoreTest, ADeleteTakesOnlyTheCookieWithItsValueAndSaysWhetherItDid) {
  const HttpCookie stored = cookie("a", "1");
  struct Case {
    const char* asked;
    HttpCookie cookie;
    bool removed;
  };
  const Case kCases[] = {
      {"the cookie as stored", stored, true},
      {"its domain in other case", cookie("a", "1", "MUSIC.example"), true},
      {"another value in its place", cookie("a", "2"), false},
      {"another path", cookie("a", "1", "music.example", "/app"), false},
      {"the domain cookie of its host", cookie("a", "1", ".music.example"), false},
  };
  for (const Case& c : kCases) {
    // Each case gets its own store, so a removal in one row can't affect the next, and the
    // fixture's store is still empty for the expiry check below.
    FakeCookieStore fresh(loop, clock);
    fresh.put(stored);
    std::optional<bool> removed;
    fresh.deleteCookie(c.cookie, [&](bool r) { removed = r; });
    loop.runUntilIdle();
    // An optional without a value equals neither true nor false, so this also fails when the
    // completion never ran.
    EXPECT_EQ(removed, c.removed) << c.asked;
    EXPECT_EQ(fresh.contents(), c.removed ? std::vector<HttpCookie>{} : std::vector<HttpCookie>{stored}) << c.asked;
  }

  // An expired cookie is no longer there to remove.
  HttpCookie brief = stored;
  // Expiry is an absolute time. After the clock advances by 1000 it equals now, which already
  // counts as expired. The delete asks for the identical cookie, so only the expiry can explain
  // the false result.
  brief.expires = clock.nowMilliseconds() + 1000;
  store.put(brief);
  clock.advance(1000);
  std::optional<bool> removed;
  store.deleteCookie(brief, [&](bool r) { removed = r; });
  loop.runUntilIdle();
  EXPECT_EQ(removed, false);
}

TEST_F(FakeCookieStoreTest, IdentityIsNameDomainWithoutCaseAndPath) {
  store.put(cookie("a", "1"));
  store.put(cookie("b", "2"));
  store.put(cookie("a", "3", "MUSIC.example"));        // replaces the first, in its place
  store.put(cookie("a", "4", ".music.example"));       // a domain cookie is another cookie
  store.put(cookie("a", "5", "music.example", "/app")); // so is another path
  // The replacement a=3 keeps the first position but takes over the new spelling of the domain.
  EXPECT_EQ(values(store.contents()),
            (std::vector<std::string>{"a=3@MUSIC.example/", "b=2@music.example/", "a=4@.music.example/",
                                      "a=5@music.example/app"}));
  // The lower-case domain matches the entry stored as "MUSIC.example", so one of the four cookies
  // goes.
  store.erase("a", "music.example", "/");
  EXPECT_EQ(store.contents().size(), 3u);
}

TEST_F(FakeCookieStoreTest, KeepsTheNamePrefixRules) {
  struct Case {
    HttpCookie cookie;
    bool kept;
  };
  HttpCookie insecure = cookie("__Host-s", "v");
  insecure.secure = false;
  HttpCookie insecureSecure = cookie("__Secure-s", "v");
  insecureSecure.secure = false;
  HttpCookie plainInsecure = cookie("s", "v");
  plainInsecure.secure = false;
  const Case kCases[] = {
      {cookie("__Host-s", "v"), true},
      {insecure, false},                                   // not secure
      {cookie("__Host-s", "v", "music.example", "/app"), false},  // not the root path
      {cookie("__Host-s", "v", ".music.example"), false},  // a domain cookie
      {cookie("__Secure-s", "v", ".music.example", "/app"), true},
      {insecureSecure, false},                             // not secure
      {plainInsecure, true},
      {cookie("s", "v", "music.example", "app"), false},   // a path must start with "/"
  };
  for (const Case& c : kCases) {
    FakeCookieStore fresh(loop, clock);
    bool done = false;
    fresh.setCookie(c.cookie, [&] { done = true; });
    loop.runUntilIdle();
    // The completion runs for a refused cookie too; only the contents show whether the set took.
    EXPECT_TRUE(done);
    EXPECT_EQ(fresh.contents().size(), c.kept ? 1u : 0u) << c.cookie.name << c.cookie.domain << c.cookie.path;
  }
}

TEST_F(FakeCookieStoreTest, AnExpiredCookieRemovesItsNamesakeAndIsNeverListed) {
  HttpCookie lasting = cookie("a", "1");
  lasting.expires = clock.nowMilliseconds() + 1000;
  store.put(lasting);
  HttpCookie gone = cookie("a", "2");
  // Expiring exactly now is already too late: the put removes a=1 and stores nothing in its place.
  gone.expires = clock.nowMilliseconds();
  store.put(gone);
  EXPECT_TRUE(store.contents().empty());

  // The clock has not moved yet, so this cookie still has its full 1000 ms and is stored again.
  store.put(lasting);
  clock.advance(1000);
  EXPECT_TRUE(store.contents().empty());
  EXPECT_EQ(store.cookieHeader("https://music.example/"), "");
}

TEST_F(FakeCookieStoreTest, SendsEachCookieOnlyWhereItBelongs) {
  store.put(cookie("host", "1"));                              // host-only, secure
  HttpCookie domain = cookie("domain", "2", ".music.example", "/app");
  // Not secure, so that the plain http row can tell the two cookies apart: it expects only this
  // one.
  domain.secure = false;
  store.put(domain);
  struct Case {
    const char* url;
    const char* header;
  };
  const Case kCases[] = {
      {"https://music.example/", "host=1"},
      {"https://music.example/app/x", "host=1; domain=2"},
      {"https://MUSIC.EXAMPLE/app", "host=1; domain=2"},
      {"http://music.example/app", "domain=2"},           // secure goes over https only
      {"https://www.music.example/app", "domain=2"},      // host-only stays on its host
      {"https://music.example/apple", "host=1"},          // "/app" is not a prefix segment of it
      {"https://evilmusic.example/app", ""},
      {"https://music.example.evil/app", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(store.cookieHeader(c.url), c.header) << c.url;
}

TEST_F(FakeCookieStoreTest, CanLoseSetsAndHoldCompletions) {
  // Sets are dropped without any sign to the caller: the completion still runs, and only the read
  // that follows shows the empty store.
  store.loseEverySet();
  int completed = 0;
  store.holdCompletions();
  store.setCookie(cookie("a", "1"), [&] { ++completed; });
  store.allCookies([&](std::vector<HttpCookie> cookies) {
    EXPECT_TRUE(cookies.empty());
    ++completed;
  });
  loop.runUntilIdle();
  EXPECT_EQ(completed, 0);
  // The loop has gone idle, yet both completions are still waiting in the store.
  EXPECT_EQ(store.heldCompletions(), 2u);
  store.holdCompletions(false);
  store.releaseCompletions();
  loop.runUntilIdle();
  EXPECT_EQ(completed, 2);
}

TEST_F(FakeCookieStoreTest, DeliversHeldCompletionsAfterItIsGone) {
  // Held by pointer so that the store can be destroyed while its completion is pending; the loop,
  // the clock and `done` all outlive it.
  auto doomed = std::make_unique<FakeCookieStore>(loop, clock);
  doomed->holdCompletions();
  bool done = false;
  doomed->deleteCookie(cookie("a", "1"), [&](bool) { done = true; });
  doomed.reset();
  loop.runUntilIdle();
  EXPECT_TRUE(done);
}

TEST_F(FakeCookieStoreTest, RefusesAnOperationWithoutCompletion) {
  // The null completion is rejected by an exception inside the call itself, so the loop need not
  // run.
  EXPECT_THROW(store.setCookie(cookie("a", "1"), nullptr), std::logic_error);
}

}  // namespace
}  // namespace harmonova
