// FakeHttpSessionFactory: scripted in-memory HTTP for unit tests.
//
// Components under test get it as their HttpSessionFactory. Each request is
// answered by the next reply scripted for its URL, after that reply's delay in
// the loop's virtual time, and the session's delegate is consulted as a real
// session consults it (redirects, progress with its cancel, the finished
// download), so NoRedirects and the byte caps work unchanged. The local HTTPS
// test service stays for the integration tests of the curl sessions.
//
//   FakeHttpSessionFactory sessions(loop);
//   sessions.reply(url, {.status = 200, .headers = {{"Content-Type", "application/json"}},
//                        .body = "{}", .delay = 2s});
//   auto task = spawn(loop, fetch(sessions, url, 10s));
//   loop.runUntil([&] { return sessions.requests().size() == 1; });
//   loop.advanceBy(2s);
//   loop.runUntil([&] { return task.done(); });
//
// A request with no reply left for its URL fails the test (and the transfer,
// with HttpError::transport); a URL that is not https fails as a real session
// fails it. reply() is thread-safe; requests() belongs to the test's thread;
// perform() runs on workers as usual.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_session.h"
#include "runtime/duration.h"
#include "runtime/main_loop.h"

namespace harmonova::testing {

// One scripted answer.
struct FakeHttpReply {
  std::int64_t status = 200;
  // In order; "Content-Type" gives the MIME type, "Location" makes a 3xx a redirect.
  HttpHeaders headers{};
  std::string body{};
  // The announced length; absent: the body's size. -1 announces none (chunked).
  std::optional<std::int64_t> announcedLength{};
  // Set: the transfer fails with this kind after the delay; the head (status
  // and headers) comes with the error when `failAfterHead` is set.
  std::optional<HttpError::Kind> error{};
  bool failAfterHead = false;
  // Virtual time between the request and its answer. Cancelling the transfer
  // meanwhile ends it at once with HttpError::cancelled.
  Duration delay{};
};

// One request as the fake received it.
struct FakeHttpRequest {
  HttpRequest request;
  HttpSessionConfiguration configuration;

  // The value of the request's first header named `name` (compared without case).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class FakeHttpSessionFactory final : public HttpSessionFactory {
 public:
  // `loop` runs the delays and must outlive the factory and every transfer.
  explicit FakeHttpSessionFactory(MainLoop& loop);
  ~FakeHttpSessionFactory() override;
  FakeHttpSessionFactory(const FakeHttpSessionFactory&) = delete;
  FakeHttpSessionFactory& operator=(const FakeHttpSessionFactory&) = delete;

  // Adds `reply` to the answers for `url` (the request's URL as written); each
  // request takes the first one left.
  void reply(const std::string& url, FakeHttpReply reply);

  // Every request received so far, in order. Recorded on the loop (the worker
  // posts it), so run the loop to see a request that a worker has just sent.
  [[nodiscard]] const std::vector<FakeHttpRequest>& requests() const { return requests_; }
  // Sessions made so far.
  [[nodiscard]] std::size_t sessionCount() const { return sessionCount_.load(); }
  // Transfers still running on a worker (a cancelled one ends within about a
  // millisecond); wait for 0 before the loop or the factory goes. Any thread.
  [[nodiscard]] std::size_t transfersInFlight() const { return inFlight_.load(); }

  [[nodiscard]] std::shared_ptr<HttpSession> makeSession(HttpSessionConfiguration configuration) override;

  class Session;

 private:
  friend class Session;
  // What a worker waits on while a reply's delay runs.
  struct Pending;

  [[nodiscard]] HttpResponse perform(const HttpSessionConfiguration& configuration, const HttpRequest& request,
                                     const std::atomic<bool>& cancelled);
  [[nodiscard]] std::optional<FakeHttpReply> takeReply(const std::string& url);
  // Records the request on the loop and waits out `delay` there.
  void arrive(FakeHttpRequest record, Duration delay, const std::atomic<bool>& cancelled);

  MainLoop& loop_;
  std::mutex mutex_;
  std::map<std::string, std::deque<FakeHttpReply>> replies_;  // guarded by mutex_
  std::vector<FakeHttpRequest> requests_;                      // loop thread only
  std::atomic<std::size_t> sessionCount_{0};
  std::atomic<std::size_t> inFlight_{0};
  // Lets posted work tell whether the factory is still there.
  std::shared_ptr<FakeHttpSessionFactory*> self_;
};

}  // namespace harmonova::testing
