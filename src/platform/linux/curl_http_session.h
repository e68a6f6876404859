// HTTP sessions over libcurl (see platform/http_session.h for the contract).
//
// Each perform() is one easy handle of its own, driven by a private multi
// handle that wakes at least every 50 ms, so a cancelled flag or a stalled
// server is noticed promptly. No curl type appears in this header.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/http_session.h"

namespace harmonova {

// Integration tests and the demo only: reach the service's host on a local
// port, trusting a local authority (or one server certificate). Verification
// still runs, against `caFile` instead of the system's authorities.
struct HttpTestRoute {
  std::string connectTo{};  // "host:443:127.0.0.1:port"
  std::filesystem::path caFile{};
};

// Immutable once made; perform() may run on several threads at once.
class CurlHttpSession final : public HttpSession {
 public:
  explicit CurlHttpSession(HttpSessionConfiguration configuration,
                           std::optional<HttpTestRoute> testRoute = std::nullopt);

  [[nodiscard]] HttpResponse perform(const HttpRequest& request,
                                     const std::atomic<bool>& cancelled) override;

 private:
  const HttpSessionConfiguration configuration_;
  const std::optional<HttpTestRoute> testRoute_;
};

// Makes CurlHttpSessions, each on `testRoute` when one is given (integration
// tests and the demo only). Thread-safe.
class CurlHttpSessionFactory final : public HttpSessionFactory {
 public:
  explicit CurlHttpSessionFactory(std::optional<HttpTestRoute> testRoute = std::nullopt);

  [[nodiscard]] std::shared_ptr<HttpSession> makeSession(
      HttpSessionConfiguration configuration) override;

 private:
  const std::optional<HttpTestRoute> testRoute_;
};

}  // namespace harmonova
