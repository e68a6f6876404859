/*
 * Plays scripted replies to HTTP requests, queued per URL. A session forwards perform() to its
 * factory with its own configuration; the factory takes the next reply, has arrive() record the
 * request on the loop and block the calling thread for the reply's delay, then builds the
 * response, reporting to the delegate on the way. A request with a delay must be performed off the
 * loop thread, since the timer that ends the wait fires on the loop.
 */
#include "testing/fake_http_session_factory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <utility>

#include "base/ascii.h"
#include "base/media_type.h"
#include "base/temporary_file.h"

namespace harmonova::testing {

// Refers to the factory without owning it, so the factory must outlive every perform() on its
// sessions.
class FakeHttpSessionFactory::Session final : public HttpSession {
 public:
  Session(FakeHttpSessionFactory& factory, HttpSessionConfiguration configuration)
      : factory_(factory), configuration_(std::move(configuration)) {}

  [[nodiscard]] HttpResponse perform(const HttpRequest& request, const std::atomic<bool>& cancelled) override {
    return factory_.perform(configuration_, request, cancelled);
  }

 private:
  FakeHttpSessionFactory& factory_;
  const HttpSessionConfiguration configuration_;
};

struct FakeHttpSessionFactory::Pending {
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
  TimerHandle timer;  // loop thread only
};

std::optional<std::string> FakeHttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : request.headers) {
    if (equalsIgnoringAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

FakeHttpSessionFactory::FakeHttpSessionFactory(MainLoop& loop)
    : loop_(loop), self_(std::make_shared<FakeHttpSessionFactory*>(this)) {}

FakeHttpSessionFactory::~FakeHttpSessionFactory() = default;

void FakeHttpSessionFactory::reply(const std::string& url, FakeHttpReply reply) {
  std::lock_guard lock(mutex_);
  replies_[url].push_back(std::move(reply));
}

std::shared_ptr<HttpSession> FakeHttpSessionFactory::makeSession(HttpSessionConfiguration configuration) {
  ++sessionCount_;
  return std::make_shared<Session>(*this, std::move(configuration));
}

std::optional<FakeHttpReply> FakeHttpSessionFactory::takeReply(const std::string& url) {
  std::lock_guard lock(mutex_);
  auto found = replies_.find(url);
  // A URL never scripted and one whose replies are used up look the same to the caller.
  if (found == replies_.end() || found->second.empty()) return std::nullopt;
  FakeHttpReply reply = std::move(found->second.front());
  found->second.pop_front();
  return reply;
}

void FakeHttpSessionFactory::arrive(FakeHttpRequest record, Duration delay, const std::atomic<bool>& cancelled) {
  // One posted function records the request and starts its delay, so a test
  // that has seen the request can move time past the delay.
  auto pending = std::make_shared<Pending>();
  // Set before the function is posted, so a request without a delay neither waits nor starts a
  // timer; it may go on before the loop has recorded it.
  pending->done = delay <= Duration::zero();
  loop_.post([this, alive = std::weak_ptr<FakeHttpSessionFactory*>(self_), record = std::move(record), pending, delay] {
    // self_ goes with the factory, so a request still queued by then is dropped instead of being
    // recorded through a dangling `this`.
    if (alive.expired()) return;
    requests_.push_back(record);
    if (pending->done) return;
    pending->timer = loop_.schedule(delay, [pending] {
      std::lock_guard lock(pending->mutex);
      pending->done = true;
      pending->released.notify_all();
    });
  });
  std::unique_lock lock(pending->mutex);
  // The flag has no wake-up of its own: look at it every millisecond.
  while (!pending->released.wait_for(lock, std::chrono::milliseconds(1), [&] { return pending->done; })) {
    if (cancelled.load()) break;
  }
  // Checked even when the delay is over, so a flag set beforehand also stops a request that had no
  // delay.
  if (cancelled.load()) {
    lock.unlock();
    // The timer belongs to the loop thread, so it is dropped there and not on this one.
    loop_.post([pending] { pending->timer = TimerHandle(); });
    throw HttpError(HttpError::Kind::cancelled, "transfer cancelled");
  }
}

HttpResponse FakeHttpSessionFactory::perform(const HttpSessionConfiguration& configuration,
                                             const HttpRequest& request, const std::atomic<bool>& cancelled) {
  ++inFlight_;
  // The destructor lowers the count on each way out, including the throws below.
  struct Done {
    std::atomic<std::size_t>& count;
    ~Done() { --count; }
  } done{inFlight_};
  FakeHttpRequest record{request, configuration};
  if (!request.url.starts_with("https://")) {
    arrive(std::move(record), Duration::zero(), cancelled);
    throw HttpError(HttpError::Kind::unsupportedURL, "not an https URL");
  }
  // Taken before the wait, so a request cancelled during its delay has still used up its reply.
  std::optional<FakeHttpReply> reply = takeReply(request.url);
  if (!reply) {
    arrive(std::move(record), Duration::zero(), cancelled);
    ADD_FAILURE() << "no scripted reply left for " << request.url;
    throw HttpError(HttpError::Kind::transport, "no scripted reply");
  }
  arrive(std::move(record), reply->delay, cancelled);

  HttpResponse response;
  response.url = request.url;
  response.status = reply->status;
  response.headers = reply->headers;
  response.mimeType = mediaTypeOf(response.header("Content-Type").value_or(""));
  // A script can announce a length its body does not have: 3 bytes announced as 10 make
  // didWriteData see (3, 3, 10).
  response.expectedContentLength = reply->announcedLength.value_or(static_cast<std::int64_t>(reply->body.size()));
  if (reply->error && !reply->failAfterHead) throw HttpError(*reply->error, "scripted failure");
  // Copied before the body is set, so errors thrown through `fail` carry the status and headers
  // but no body.
  auto head = std::make_shared<const HttpResponse>(response);
  const auto fail = [&](HttpError::Kind kind, const std::string& message) { throw HttpError(kind, message, head); };

  HttpSessionDelegate* delegate = configuration.delegate.get();
  const std::optional<std::string> location = response.header("Location");
  // Without a delegate, or when it does not choose to follow, the 3xx response goes on as an
  // ordinary answer, body included.
  if (response.status >= 300 && response.status < 400 && location && delegate &&
      delegate->willPerformRedirection(response, *location) == HttpSessionDelegate::Redirect::follow) {
    fail(HttpError::Kind::transport, "a redirect cannot be followed");
  }
  const std::int64_t expected = response.expectedContentLength;
  const auto progress = [&](std::int64_t written, std::int64_t total) {
    if (delegate && delegate->didWriteData(written, total, expected) == HttpSessionDelegate::Progress::cancel) {
      fail(HttpError::Kind::cancelled, "cancelled by the delegate");
    }
  };
  // Lets the delegate cancel before the body arrives; an empty body gets this report and no other.
  progress(0, 0);
  if (reply->error) fail(*reply->error, "scripted failure");

  const auto size = static_cast<std::int64_t>(reply->body.size());
  if (!request.downloadDirectory) {
    // The limit applies to bodies returned in memory, not to downloads. A body of exactly the
    // limit passes.
    if (reply->body.size() > request.maximumBodyBytes) fail(HttpError::Kind::tooLarge, "body too large");
    if (size > 0) progress(size, size);
    response.body = std::move(reply->body);
    return response;
  }
  TemporaryFile file(*request.downloadDirectory, ".download-");
  if (file.descriptor().writeAll(reply->body) != 0) fail(HttpError::Kind::file, "cannot write " + file.path().string());
  if (size > 0) progress(size, size);
  if (delegate) delegate->didFinishDownloading(file.path());
  response.file = file.keep();
  return response;
}

}  // namespace harmonova::testing
