#include "testing/fake_http_session_factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <utility>

namespace harmonova::testing {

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

namespace {

// "Application/JSON; charset=utf-8" -> "application/json".
std::optional<std::string> mimeTypeOf(const HttpResponse& head) {
  const std::optional<std::string> type = head.header("Content-Type");
  if (!type) return std::nullopt;
  std::string media = type->substr(0, type->find(';'));
  media.erase(std::remove_if(media.begin(), media.end(), [](unsigned char c) { return std::isspace(c); }), media.end());
  if (media.empty()) return std::nullopt;
  std::transform(media.begin(), media.end(), media.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return media;
}

// Removes a download's file unless it is handed over.
class DownloadFile {
 public:
  explicit DownloadFile(std::filesystem::path path) : path_(std::move(path)) {}
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;
  ~DownloadFile() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  std::filesystem::path keep() { return std::exchange(path_, {}); }

 private:
  std::filesystem::path path_;
};

}  // namespace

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
  if (found == replies_.end() || found->second.empty()) return std::nullopt;
  FakeHttpReply reply = std::move(found->second.front());
  found->second.pop_front();
  return reply;
}

void FakeHttpSessionFactory::waitOut(Duration delay, const std::atomic<bool>& cancelled) {
  auto pending = std::make_shared<Pending>();
  if (delay > Duration::zero()) {
    loop_.post([this, alive = std::weak_ptr<FakeHttpSessionFactory*>(self_), pending, delay] {
      if (alive.expired()) return;
      pending->timer = loop_.schedule(delay, [pending] {
        std::lock_guard lock(pending->mutex);
        pending->done = true;
        pending->released.notify_all();
      });
    });
  } else {
    pending->done = true;
  }
  std::unique_lock lock(pending->mutex);
  // The flag has no wake-up of its own: look at it every millisecond.
  while (!pending->released.wait_for(lock, std::chrono::milliseconds(1), [&] { return pending->done; })) {
    if (cancelled.load()) break;
  }
  if (cancelled.load()) {
    lock.unlock();
    loop_.post([pending] { pending->timer = TimerHandle(); });
    throw HttpError(HttpError::Kind::cancelled, "transfer cancelled");
  }
}

HttpResponse FakeHttpSessionFactory::perform(const HttpSessionConfiguration& configuration,
                                             const HttpRequest& request, const std::atomic<bool>& cancelled) {
  loop_.post([alive = std::weak_ptr<FakeHttpSessionFactory*>(self_), record = FakeHttpRequest{request, configuration}] {
    if (auto self = alive.lock()) (*self)->requests_.push_back(record);
  });
  if (!request.url.starts_with("https://")) throw HttpError(HttpError::Kind::unsupportedURL, "not an https URL");
  std::optional<FakeHttpReply> reply = takeReply(request.url);
  if (!reply) {
    ADD_FAILURE() << "no scripted reply left for " << request.url;
    throw HttpError(HttpError::Kind::transport, "no scripted reply");
  }
  waitOut(reply->delay, cancelled);

  HttpResponse response;
  response.url = request.url;
  response.status = reply->status;
  response.headers = reply->headers;
  response.mimeType = mimeTypeOf(response);
  response.expectedContentLength = reply->announcedLength.value_or(static_cast<std::int64_t>(reply->body.size()));
  if (reply->error && !reply->failAfterHead) throw HttpError(*reply->error, "scripted failure");
  auto head = std::make_shared<const HttpResponse>(response);
  const auto fail = [&](HttpError::Kind kind, const std::string& message) { throw HttpError(kind, message, head); };

  HttpSessionDelegate* delegate = configuration.delegate.get();
  const std::optional<std::string> location = response.header("Location");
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
  progress(0, 0);
  if (reply->error) fail(*reply->error, "scripted failure");

  const auto size = static_cast<std::int64_t>(reply->body.size());
  if (!request.downloadDirectory) {
    if (reply->body.size() > request.maximumBodyBytes) fail(HttpError::Kind::tooLarge, "body too large");
    if (size > 0) progress(size, size);
    response.body = std::move(reply->body);
    return response;
  }
  DownloadFile file(*request.downloadDirectory / (".download-fake-" + std::to_string(nextFile_++)));
  {
    std::ofstream out(file.path(), std::ios::binary | std::ios::trunc);
    out.write(reply->body.data(), static_cast<std::streamsize>(reply->body.size()));
    if (!out.flush()) fail(HttpError::Kind::file, "cannot write " + file.path().string());
  }
  if (size > 0) progress(size, size);
  if (delegate) delegate->didFinishDownloading(file.path());
  response.file = file.keep();
  return response;
}

}  // namespace harmonova::testing
