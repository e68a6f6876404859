// HTTP sessions: every request the application sends to its service.
//
// A session is ephemeral and strict by construction, with nothing to switch off:
// no cookies (a "Cookie" header of the request is sent as given, nothing is
// stored), no cache, no stored credentials, https only, TLS peer and host always
// verified, no content decoding (the body arrives as sent), and redirects never
// followed: a 3xx reply is the response. The session's delegate (usually
// NoRedirects, see service/no_redirects.h) is told of redirects and of progress and
// may cancel a transfer.
//
//   auto session = sessions.makeSession(configuration);
//   HttpRequest request{.url = url, .headers = {{"Accept", "application/json"}}};
//   HttpResponse response = co_await performAsync(session, std::move(request));
//
// The blocking perform() runs on a worker thread; tasks use performAsync().
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/duration.h"
#include "runtime/run_on_worker.h"
#include "runtime/task.h"

namespace harmonova {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  // Absolute https URL, sent as written.
  std::string url{};
  // Sent in this order; a header given here replaces the transport's default.
  HttpHeaders headers{};
  // Sent when not empty, and always for POST (with the "Content-Type" the
  // caller puts in `headers`).
  std::string body{};
  // Longest wait for the next bytes (connect, TLS, head, each part of the body);
  // absent: the session's requestTimeout.
  std::optional<Duration> timeout{};
  // Set: the body is written to a new temporary file in this directory (a
  // download; the file's name starts with ".download-"). Absent: in memory.
  std::optional<std::filesystem::path> downloadDirectory{};
  // In-memory bodies only: a body of more bytes fails with HttpError::tooLarge;
  // exactly this many pass.
  std::size_t maximumBodyBytes = 1 << 20;
};

struct HttpResponse {
  // The URL that answered: always the request's, as redirects are never followed.
  std::string url{};
  std::int64_t status = 0;
  // Media type of "Content-Type" without parameters, lower-cased ("application/json"
  // for "Application/JSON; charset=utf-8"; see base/media_type.h); absent without a
  // usable header.
  std::optional<std::string> mimeType{};
  // "Content-Length" as announced; -1 when unknown (none, or chunked).
  std::int64_t expectedContentLength = -1;
  // Every header of the final reply, in order, names as received.
  HttpHeaders headers{};
  // In-memory body (requests without a downloadDirectory).
  std::string body{};
  // Downloads: the temporary file holding the body. From the return on it
  // belongs to the caller, who moves or removes it.
  std::filesystem::path file{};

  // header()
  //
  // The value of the first header named `name` (compared without ASCII case).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const auto sameName = [&](std::string_view key) {
      return std::ranges::equal(key, name, [&](char a, char b) { return fold(a) == fold(b); });
    };
    for (const auto& [key, value] : headers) {
      if (sameName(key)) return value;
    }
    return std::nullopt;
  }
};

// Why a perform() threw. Nothing is left on disk after any of them.
class HttpError : public std::runtime_error {
 public:
  enum class Kind {
    cancelled,       // the caller's flag, or the delegate cancelled the transfer
    timedOut,        // request (idle) or resource timeout
    tooLarge,        // an in-memory body passed maximumBodyBytes
    tls,             // handshake failed or the peer's certificate was refused
    unsupportedURL,  // not an https URL, or not a URL at all
    file,            // the download's temporary file could not be made or written
    transport,       // anything else: no connection, reset, truncated body
  };

  HttpError(Kind kind, const std::string& message,
            std::shared_ptr<const HttpResponse> head = nullptr)
      : std::runtime_error(message), kind_(kind), head_(std::move(head)) {}

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The reply's head (status, MIME type, length, headers; no body) when it had
  // arrived before the failure, so a caller can still judge the status first.
  [[nodiscard]] const HttpResponse* head() const noexcept { return head_.get(); }

 private:
  Kind kind_;
  std::shared_ptr<const HttpResponse> head_;
};

// What the session asks of its delegate. Called on the thread running perform(),
// inside the call; must not block. An exception thrown here fails the perform()
// with that exception.
class HttpSessionDelegate {
 public:
  enum class Redirect { refuse, follow };
  enum class Progress { proceed, cancel };

  virtual ~HttpSessionDelegate() = default;

  // The reply is a 3xx with a "Location". `refuse` makes it the response. The
  // session never follows one: `follow` fails the transfer (HttpError::transport).
  virtual Redirect willPerformRedirection(const HttpResponse& redirect,
                                          std::string_view location) = 0;

  // A download's body is complete in `file`; perform() returns next.
  virtual void didFinishDownloading(const std::filesystem::path& file) = 0;

  // Once when the head has arrived (0 bytes written) and after each part of the
  // body is stored, in memory or on disk. `totalBytesExpectedToWrite` is the
  // announced length, -1 when unknown. `cancel` fails the perform() with
  // HttpError::cancelled.
  virtual Progress didWriteData(std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                                std::int64_t totalBytesExpectedToWrite) = 0;
};

struct HttpSessionConfiguration {
  // Default idle timeout of requests that give none.
  Duration requestTimeout = std::chrono::seconds(60);
  // Longest time a whole transfer may take, head and body.
  Duration resourceTimeout = std::chrono::seconds(604800);
  // Consulted on every transfer; may be null (redirects refused, nothing cancelled).
  std::shared_ptr<HttpSessionDelegate> delegate{};
};

// One session; immutable once made. Thread-safe: perform() may run on several
// threads at once, each call a transfer of its own.
class HttpSession {
 public:
  virtual ~HttpSession() = default;

  // perform()
  //
  // Sends `request` and returns the reply, blocking until it is complete. Any
  // thread but the main loop's. Setting `cancelled` ends the transfer promptly
  // with HttpError::cancelled. Throws HttpError for every transport failure; an
  // HTTP status is never an error. Delegate callbacks run inside this call.
  [[nodiscard]] virtual HttpResponse perform(const HttpRequest& request,
                                             const std::atomic<bool>& cancelled) = 0;
};

// Makes sessions; the one object components are given. Thread-safe.
class HttpSessionFactory {
 public:
  virtual ~HttpSessionFactory() = default;
  [[nodiscard]] virtual std::shared_ptr<HttpSession> makeSession(
      HttpSessionConfiguration configuration) = 0;
};

namespace internal {

// A response on its way from the worker to the task. It removes a download's
// file unless the task takes the response, so a result dropped because the task
// was cancelled meanwhile leaves nothing on disk.
class PendingResponse {
 public:
  explicit PendingResponse(HttpResponse response) : response_(std::move(response)) {}
  PendingResponse(PendingResponse&& other) noexcept : response_(std::move(other.response_)) {
    other.response_.file.clear();
  }
  PendingResponse& operator=(PendingResponse&&) = delete;
  ~PendingResponse() {
    std::error_code ignored;
    if (!response_.file.empty()) std::filesystem::remove(response_.file, ignored);
  }

  [[nodiscard]] HttpResponse take() && {
    HttpResponse response = std::move(response_);
    response_.file.clear();
    return response;
  }

 private:
  HttpResponse response_;
};

}  // namespace internal

// performAsync()
//
// perform() on a worker thread, awaited by a task. Nothing is sent until the
// Task is awaited. Cancelling the task cancels the transfer; the task then
// throws CancellationError and a download's temporary file is removed, also
// when the transfer had just finished. The session is kept alive until the
// transfer has ended.
[[nodiscard]] inline Task<HttpResponse> performAsync(std::shared_ptr<HttpSession> session,
                                                     HttpRequest request) {
  // Built outside the co_await expression: g++ 12 mishandles a lambda temporary
  // with init-captures there.
  auto work = [session = std::move(session), request = std::move(request)](
                  const std::atomic<bool>& cancelled) {
    return internal::PendingResponse(session->perform(request, cancelled));
  };
  internal::PendingResponse pending = co_await runOnWorker(std::move(work));
  co_return std::move(pending).take();
}

}  // namespace harmonova
