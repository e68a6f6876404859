// HttpsTestService: a real HTTPS server on 127.0.0.1 for tests of the network
// clients. Each instance makes a throw-away certificate authority in memory (only
// its certificate is written, to a private temporary directory) and a server
// certificate for the service host, listens on an ephemeral port and answers
// each path with the replies a test scripted. Sessions reach it through
// route(): the service host's URLs are connected to the local port and the
// test authority is trusted, with TLS verification as strict as ever.
//
//   HttpsTestService service;
//   service.on("/music/track/123", TestReply::json(200, R"({"track":{}})"));
//   CurlHttpSessionFactory sessions(service.route());
//   ... GET service.url("/music/track/123") ...
//   EXPECT_EQ(service.requests().size(), 1u);
//
// Replies run on the server's own threads; on(), requests() and the accessors
// are thread-safe. Destroying the service ends stalled replies and joins its
// threads. It ignores SIGPIPE process-wide (a client that hangs up must not end
// the test binary).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_session.h"
#include "platform/linux/curl_http_session.h"

namespace harmonova::testing {

// One request as the service received it.
struct TestRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent: path and query
  HttpHeaders headers;
  std::string body;

  // The value of the first header named `name` (compared without case).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// One scripted reply. By default: 200, "application/json", the body with its
// Content-Length, sent at once. A request with a Range header gets 206 and the
// bytes it names of a 200 reply's body (several ranges as multipart), or 416
// when one lies outside the body; any other reply to it is sent whole, and
// chunked.
struct TestReply {
  int status = 200;
  // "" sends an empty Content-Type header, which gives no MIME type.
  std::string contentType = "application/json";
  HttpHeaders headers;
  std::string body;
  // Sent with chunked transfer encoding and no Content-Length.
  bool chunked = false;
  // Bytes per write (and per chunk).
  std::size_t chunkSize = 16384;
  // Content-Length to announce instead of the body's size. When it is larger
  // the connection is closed after the body.
  std::optional<std::size_t> announcedLength;
  // Wait before the head is sent.
  std::chrono::milliseconds delay{0};
  // After this many body bytes: stall until the service is destroyed.
  std::optional<std::size_t> stallAfter;
  // After this many body bytes: close the connection.
  std::optional<std::size_t> dropAfter;

  [[nodiscard]] static TestReply json(int status, std::string body);
  [[nodiscard]] static TestReply bytes(std::string body, std::string contentType);
  // A redirect with "Location: location".
  [[nodiscard]] static TestReply redirect(int status, std::string location);
};

class HttpsTestService {
 public:
  using Handler = std::function<TestReply(const TestRequest&)>;

  struct Options {
    // The name the server certificate is issued for (its only DNS name).
    std::string certificateHost;
    // Keeps every request for requests(); a long-running service (the demo)
    // keeps none.
    bool recordRequests = true;
  };

  // A certificate for the service host.
  HttpsTestService();
  explicit HttpsTestService(Options options);
  ~HttpsTestService();
  HttpsTestService(const HttpsTestService&) = delete;
  HttpsTestService& operator=(const HttpsTestService&) = delete;

  // Every request for `path` (exact, decoded, any method) gets `reply`, or what
  // `handler` returns. Replaces what the path had. Unscripted paths get 404.
  void on(const std::string& path, TestReply reply);
  void on(const std::string& path, Handler handler);
  // The replies in turn, one per request; the last one repeats.
  void onSequence(const std::string& path, std::vector<TestReply> replies);

  // Every request received so far, in order.
  [[nodiscard]] std::vector<TestRequest> requests() const;

  [[nodiscard]] int port() const;
  // The PEM file of this service's authority.
  [[nodiscard]] const std::filesystem::path& caFile() const;
  // The PEM file of the server's own certificate, for a client that trusts
  // one certificate for one host (WebKit) rather than an authority.
  [[nodiscard]] const std::filesystem::path& certificateFile() const;
  // "<service host>:443:127.0.0.1:<port>"
  [[nodiscard]] std::string connectTo() const;
  // What a session needs to reach this service and trust it.
  [[nodiscard]] HttpTestRoute route() const;
  // "https://<service host>" + pathAndQuery.
  [[nodiscard]] std::string url(std::string_view pathAndQuery) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace harmonova::testing
