/*
 * Performs one HTTPS request per call over libcurl, blocking the calling thread until the reply is
 * complete or the transfer is stopped. A session only holds its configuration; the state of a
 * request lives in a Transfer on the stack of perform(), so parallel calls share nothing that
 * changes. Transfer sets up an easy handle and drives it through a multi handle, while curl calls
 * back into the same object with header lines, body parts and progress. A callback cannot throw
 * through curl, so it records a stop reason or an exception and makes curl abort. Once the loop
 * has ended, run() turns that record into the error to throw, or hands out the response.
 */
#include "platform/linux/curl_http_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/media_type.h"
#include "base/temporary_file.h"

namespace harmonova {
namespace {

using Clock = std::chrono::steady_clock;

// How often the transfer loop wakes to look at the cancelled flag and the idle timer.
constexpr int kPollMilliseconds = 50;

// A function-local static is initialised once even when several threads arrive together. The
// result is kept, so after a failed initialisation every later call throws as well.
void initialiseCurl() {
  // curl_global_init is not thread-safe on every build; do it once, first.
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) throw std::runtime_error("curl_global_init failed");
}

// Rounds up and clamps to 1..10^12: 1.5 ms becomes 2, while zero and negative durations become 1.
// The upper bound keeps the later conversion to the steady clock's unit in range, as 10^12 ms is
// 10^18 ns and a signed 64-bit count holds about 9.2 * 10^18.
long milliseconds(Duration d) {
  // curl reads 0 as "no timeout": a tiny positive timeout stays a timeout.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  if (ms < 1) return 1;
  return ms > 1'000'000'000'000 ? 1'000'000'000'000L : static_cast<long>(ms);
}

// The result is a view into the argument's characters and must not outlive them. Input of nothing
// but white space gives an empty view.
std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// CURL and CURLM are both void, so each needs a deleter of its own.
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// curl_slist_append returns the head of the list, which is the old pointer unless the list was
// empty. The old pointer is therefore released before the reset, which would otherwise free the
// list just extended. On failure curl leaves the old list as it was, and `list` still owns it.
void append(List& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) throw std::bad_alloc();
  (void)list.release();
  list.reset(grown);
}

// Sorts failures that curl itself reports. Stops decided by this class carry their own kind (see
// stopError()), so timedOut here means the connect or whole-transfer limit and not the idle timer.
HttpError::Kind kindOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::timedOut;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpError::Kind::unsupportedURL;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return HttpError::Kind::tls;
    default:
      return HttpError::Kind::transport;
  }
}

// One perform(): the easy handle, its callbacks and what they collected.
class Transfer {
 public:
  // Keeps references to all four arguments, so they must outlive the Transfer. curl is also given
  // `this` and the address of errors_, so the object must stay where it is while run() is active.
  Transfer(const HttpSessionConfiguration& configuration, const std::optional<HttpTestRoute>& testRoute,
           const HttpRequest& request, const std::atomic<bool>& cancelled)
      : configuration_(configuration), testRoute_(testRoute), request_(request), cancelled_(cancelled) {
    // Through whole milliseconds, capped, as curl sees it too.
    idleTimeout_ = std::chrono::milliseconds(
        milliseconds(request.timeout.value_or(configuration.requestTimeout)));
    response_.url = request.url;
  }

  // To be called once per object, as it moves the response out. The two lists are declared here
  // because curl stores only their pointers: they have to live until drive() returns.
  HttpResponse run() {
    Easy easy(curl_easy_init());
    if (!easy) throw std::bad_alloc();
    easy_ = easy.get();
    List headers;
    List connectTo;
    configure(headers, connectTo);
    // Made after configure(), so a request refused there never creates a file.
    if (request_.downloadDirectory) {
      try {
        file_.emplace(*request_.downloadDirectory, ".download-");
      } catch (const std::system_error& e) {
        throw HttpError(HttpError::Kind::file, e.what());
      }
    }
    // The idle timer starts here, so time spent on setup and on creating the file does not count.
    lastActivity_ = Clock::now();
    const CURLcode result = drive();
    // The order matters: a callback that aborts makes curl report a generic error, so the recorded
    // exception and the stop reason are looked at before curl's own result.
    if (delegateError_) std::rethrow_exception(delegateError_);
    if (stop_ != Stop::none) throw stopError();
    if (result != CURLE_OK) {
      throw HttpError(kindOf(result), std::string(curl_easy_strerror(result)) + ": " + errors_, head_);
    }
    if (!head_) throw HttpError(HttpError::Kind::transport, "the reply had no head");
    if (file_) {
      // Outside the try block below, so an exception of the delegate leaves unchanged, even a
      // std::system_error that would otherwise be reported as a file error.
      if (configuration_.delegate) configuration_.delegate->didFinishDownloading(file_->path());
      try {
        response_.file = file_->keep();
      } catch (const std::system_error& e) {
        throw HttpError(HttpError::Kind::file, std::string("cannot close a download: ") + e.what());
      }
    }
    return std::move(response_);
  }

 private:
  enum class Stop { none, cancelled, delegateCancelled, timedOut, tooLarge, file, followRequested };

  // curl_easy_setopt is variadic and converts nothing: the argument must already have the type the
  // option expects. Hence the 1L literals and the casts to long and curl_off_t at the calls.
  template <class T>
  void set(CURLoption option, T value) {
    const CURLcode code = curl_easy_setopt(easy_, option, value);
    if (code != CURLE_OK) {
      throw HttpError(HttpError::Kind::transport,
                      std::string("curl option refused: ") + curl_easy_strerror(code));
    }
  }

  // The connect limit is the smaller of the resource and idle timeouts: with the defaults, 60 s
  // against 604800 s gives 60000 ms.
  void configure(List& headers, List& connectTo) {
    set(CURLOPT_ERRORBUFFER, errors_);
    set(CURLOPT_URL, request_.url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    // https only, also for a redirect target (which is never followed anyway).
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // The body as sent: no Accept-Encoding, no decoding.
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_TIMEOUT_MS, milliseconds(configuration_.resourceTimeout));
    set(CURLOPT_CONNECTTIMEOUT_MS,
        milliseconds(std::min(configuration_.resourceTimeout,
                              request_.timeout.value_or(configuration_.requestTimeout))));
    configureMethod();
    for (const auto& [name, value] : request_.headers) {
      // A line break would start another header line in the request, and a colon in the name would
      // move the point where name and value are split.
      if (name.find_first_of("\r\n:") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos) {
        throw std::invalid_argument("HTTP header with a line break or a bad name: " + name);
      }
      // "Name;" is curl's way to send a header with an empty value.
      append(headers, value.empty() ? name + ";" : name + ": " + value);
    }
    // A name with nothing after the colon removes curl's own header, so a larger body is sent
    // without first waiting for a "100 Continue".
    append(headers, "Expect:");
    set(CURLOPT_HTTPHEADER, headers.get());
    // Only the connection is redirected; the URL and the host name checked against the certificate
    // stay the request's. Proxies are switched off so that the connection goes straight to the
    // local port.
    if (testRoute_) {
      append(connectTo, testRoute_->connectTo);
      set(CURLOPT_CONNECT_TO, connectTo.get());
      set(CURLOPT_CAINFO, testRoute_->caFile.c_str());
      set(CURLOPT_NOPROXY, "*");
    }
    set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
  }

  void configureMethod() {
    if (request_.method.find_first_of("\r\n ") != std::string::npos || request_.method.empty()) {
      throw std::invalid_argument("bad HTTP method: " + request_.method);
    }
    // NOBODY makes curl send HEAD and expect no body. Merely naming the method would leave it
    // waiting for the bytes that "Content-Length" announces.
    if (request_.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
      return;
    }
    // curl does not copy the body; it reads from request_, which outlives the transfer. The
    // explicit size lets a body contain zero bytes, and makes an empty POST announce length 0.
    if (!request_.body.empty() || request_.method == "POST") {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
      set(CURLOPT_POSTFIELDS, request_.body.data());
    }
    // A body makes curl send POST; any other method is named explicitly.
    const bool plainGet = request_.method == "GET" && request_.body.empty();
    // PUT, DELETE and a GET with a body are named here; a plain GET and POST are what curl sends
    // by itself.
    if (!plainGet && request_.method != "POST") {
      set(CURLOPT_CUSTOMREQUEST, request_.method.c_str());
    }
  }

  CURLcode drive() {
    Multi multi(curl_multi_init());
    if (!multi) throw std::bad_alloc();
    if (curl_multi_add_handle(multi.get(), easy_) != CURLM_OK) throw std::bad_alloc();
    // Stands when the loop is left through shouldStop(), so an interrupted transfer never looks
    // like CURLE_OK.
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
      if (running == 0) {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
          if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        break;
      }
      if (shouldStop()) break;
      // Returns early on socket activity; otherwise the timeout bounds how late a cancellation or
      // an expired idle timer is noticed.
      curl_multi_poll(multi.get(), nullptr, 0, kPollMilliseconds, nullptr);
    }
    curl_multi_remove_handle(multi.get(), easy_);
    return result;
  }

  // The caller's flag and the idle timer, looked at on every wake-up.
  bool shouldStop() {
    // A reason already recorded is kept, so a later cancellation cannot replace the cause of the
    // failure.
    if (stop_ != Stop::none || delegateError_) return true;
    if (cancelled_.load()) {
      stop_ = Stop::cancelled;
    } else if (Clock::now() - lastActivity_ > idleTimeout_) {
      stop_ = Stop::timedOut;
    }
    return stop_ != Stop::none;
  }

  [[nodiscard]] HttpError stopError() const {
    switch (stop_) {
      case Stop::cancelled:
        return HttpError(HttpError::Kind::cancelled, "the transfer was cancelled", head_);
      case Stop::delegateCancelled:
        return HttpError(HttpError::Kind::cancelled, "the session delegate cancelled the transfer",
                         head_);
      case Stop::timedOut:
        return HttpError(HttpError::Kind::timedOut, "no data within the request timeout", head_);
      case Stop::tooLarge:
        return HttpError(HttpError::Kind::tooLarge, "the body is larger than allowed", head_);
      case Stop::file:
        return HttpError(HttpError::Kind::file,
                         std::string("cannot write the download: ") + std::strerror(fileErrno_),
                         head_);
      case Stop::followRequested:
      case Stop::none:
        break;
    }
    return HttpError(HttpError::Kind::transport, "redirects are never followed", head_);
  }

  // Every exit from a curl callback goes through here: nothing may be thrown across curl.
  template <class F>
  bool guarded(F&& f) noexcept {
    try {
      return f();
    } catch (...) {
      // Catches more than the delegate's exceptions: a std::bad_alloc from storing a header or a
      // body part also ends up here and is rethrown by run().
      delegateError_ = std::current_exception();
      return false;
    }
  }

  // curl passes one header line per call, with the unnamed element size fixed at 1. Returning a
  // count other than `size` makes it abort the transfer.
  static std::size_t onHeader(char* data, std::size_t, std::size_t size, void* self) {
    auto* t = static_cast<Transfer*>(self);
    return t->guarded([&] { return t->header(std::string_view(data, size)); }) ? size : 0;
  }

  static std::size_t onBody(char* data, std::size_t, std::size_t size, void* self) {
    auto* t = static_cast<Transfer*>(self);
    return t->guarded([&] { return t->body(data, size); }) ? size : 0;
  }

  // Lets a stop take effect while curl is still busy inside curl_multi_perform; a non-zero result
  // aborts the transfer.
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self)->shouldStop() ? 1 : 0;
  }

  // Collects lines until the blank one that ends a head. After a 103 the blank line is passed
  // over, and the status line of the following 200 clears the headers gathered so far, so only the
  // final reply's remain.
  bool header(std::string_view line) {
    lastActivity_ = Clock::now();
    if (line.starts_with("HTTP/")) {
      // A new reply starts (the final one follows any 1xx).
      response_.headers.clear();
      return true;
    }
    if (head_) return true;  // trailers of a chunked body
    line = trimmed(line);
    if (!line.empty()) {
      const auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        response_.headers.emplace_back(trimmed(line.substr(0, colon)),
                                       trimmed(line.substr(colon + 1)));
      }
      return true;
    }
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return true;
    return headArrived(status);
  }

  // Runs once per transfer, at the end of the final head. The snapshot in head_ is taken before
  // any body is stored, and it is both what the delegate sees and what errors carry.
  bool headArrived(long status) {
    response_.status = status;
    response_.mimeType = mediaTypeOf(response_.header("Content-Type").value_or(""));
    curl_off_t length = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response_.expectedContentLength = length < 0 ? -1 : static_cast<std::int64_t>(length);
    head_ = std::make_shared<const HttpResponse>(response_);
    HttpSessionDelegate* delegate = configuration_.delegate.get();
    if (!delegate) return true;
    const auto location = response_.header("Location");
    if (status >= 300 && status < 400 && location &&
        delegate->willPerformRedirection(*head_, *location) ==
            HttpSessionDelegate::Redirect::follow) {
      stop_ = Stop::followRequested;
      return false;
    }
    // Also reached by a refused redirect, whose body is then received like that of any other
    // reply.
    return report(0);
  }

  bool body(const char* data, std::size_t size) {
    lastActivity_ = Clock::now();
    if (file_) {
      if (const int error = file_->descriptor().writeAll({data, size})) {
        fileErrno_ = error;
        stop_ = Stop::file;
        return false;
      }
    } else {
      // The stored size never exceeds the maximum, so the subtraction cannot wrap, as a sum might.
      // With a maximum of 10 and 8 bytes stored, a part of 2 passes and a part of 3 fails with
      // none of it stored.
      if (size > request_.maximumBodyBytes - response_.body.size()) {
        stop_ = Stop::tooLarge;
        return false;
      }
      response_.body.append(data, size);
    }
    // Counted before reporting, so the total the delegate sees includes this part.
    written_ += static_cast<std::int64_t>(size);
    return report(static_cast<std::int64_t>(size));
  }

  bool report(std::int64_t bytes) {
    HttpSessionDelegate* delegate = configuration_.delegate.get();
    if (delegate && delegate->didWriteData(bytes, written_, response_.expectedContentLength) ==
                        HttpSessionDelegate::Progress::cancel) {
      stop_ = Stop::delegateCancelled;
      return false;
    }
    return true;
  }

  const HttpSessionConfiguration& configuration_;
  const std::optional<HttpTestRoute>& testRoute_;
  const HttpRequest& request_;
  const std::atomic<bool>& cancelled_;
  Clock::duration idleTimeout_{};
  Clock::time_point lastActivity_{};
  CURL* easy_ = nullptr;
  char errors_[CURL_ERROR_SIZE] = {};
  HttpResponse response_;
  std::shared_ptr<const HttpResponse> head_;
  // Holds a value only for downloads; body() chooses between disk and memory by it.
  std::optional<TemporaryFile> file_;
  std::int64_t written_ = 0;
  Stop stop_ = Stop::none;
  int fileErrno_ = 0;
  std::exception_ptr delegateError_;
};

}  // namespace

CurlHttpSession::CurlHttpSession(HttpSessionConfiguration configuration,
                                 std::optional<HttpTestRoute> testRoute)
    : configuration_(std::move(configuration)), testRoute_(std::move(testRoute)) {
  initialiseCurl();
}

HttpResponse CurlHttpSession::perform(const HttpRequest& request,
                                      const std::atomic<bool>& cancelled) {
  // The temporary lives until the end of this full expression, so the references it holds stay
  // valid throughout run().
  return Transfer(configuration_, testRoute_, request, cancelled).run();
}

CurlHttpSessionFactory::CurlHttpSessionFactory(std::optional<HttpTestRoute> testRoute)
    : testRoute_(std::move(testRoute)) {
  // Initialising here too makes a failure show when the factory is built, before any session is
  // asked for.
  initialiseCurl();
}

std::shared_ptr<HttpSession> CurlHttpSessionFactory::makeSession(
    HttpSessionConfiguration configuration) {
  return std::make_shared<CurlHttpSession>(std::move(configuration), testRoute_);
}

}  // namespace harmonova
