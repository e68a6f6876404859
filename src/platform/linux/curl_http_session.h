// HTTP sessions over libcurl (see platform/http_session.h for the contract).
//
// Each perform() is one easy handle of its own, driven by a private multi
// handle that wakes at least every 50 ms, so a cancelled flag or a stalled
// server is noticed promptly. No curl type appears in this header.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "platform/http_session.h"

namespace harmonova {

// Immutable once made; perform() may run on several threads at once.
class CurlHttpSession final : public HttpSession {
 public:
  explicit CurlHttpSession(HttpSessionConfiguration configuration);

  [[nodiscard]] HttpResponse perform(const HttpRequest& request,
                                     const std::atomic<bool>& cancelled) override;

 private:
  const HttpSessionConfiguration configuration_;
};

// Makes CurlHttpSessions. `testRoute` (tests only) is given to every session
// whose configuration carries none. Thread-safe.
class CurlHttpSessionFactory final : public HttpSessionFactory {
 public:
  explicit CurlHttpSessionFactory(std::optional<HttpTestRoute> testRoute = std::nullopt);

  [[nodiscard]] std::shared_ptr<HttpSession> makeSession(
      HttpSessionConfiguration configuration) override;

 private:
  const std::optional<HttpTestRoute> testRoute_;
};

}  // namespace harmonova
