#pragma once
// NoRedirects: the delegate of every network session the application makes.
// It refuses every redirect, so a reply always comes from the URL that was
// asked for (a 3xx reply is the response), and it cancels a transfer once it
// grows past an optional byte limit, so a broken or hostile server cannot fill
// the disk or memory. Callers still judge the response themselves (status, MIME
// type, size); this only stops the transfer early.
//
// One instance per request. The limit never changes, so the callbacks, which
// run on the transfer's worker thread, need no lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/http_session.h"

namespace harmonova {

class NoRedirects final : public HttpSessionDelegate {
 public:
  // `maximumDownloadBytes`: absent means no limit.
  explicit NoRedirects(std::optional<std::int64_t> maximumDownloadBytes)
      : maximumDownloadBytes_(maximumDownloadBytes) {}

  [[nodiscard]] std::optional<std::int64_t> maximumDownloadBytes() const noexcept {
    return maximumDownloadBytes_;
  }

  // Always `refuse`.
  Redirect willPerformRedirection(const HttpResponse& redirect,
                                  std::string_view location) override;

  // Does nothing: the caller moves or reads the file.
  void didFinishDownloading(const std::filesystem::path& file) override;

  // `cancel` when the written total or the announced total is strictly greater
  // than the limit; exactly the limit proceeds, an unknown (negative) announced
  // total never counts, and the current chunk alone is not examined.
  //   NoRedirects(64000): announced 64000 -> proceed; 64001 -> cancel
  Progress didWriteData(std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                        std::int64_t totalBytesExpectedToWrite) override;

 private:
  const std::optional<std::int64_t> maximumDownloadBytes_;
};

// ephemeralSessionConfiguration()
//
// The configuration every component's session uses: `timeout` as both the
// request (idle) and the resource timeout, and a fresh NoRedirects with
// `maximumDownloadBytes` as the delegate. Ephemerality, https only and TLS
// verification are properties of every session and need no setting.
//   auto session = sessions.makeSession(ephemeralSessionConfiguration(10s, 64000));
[[nodiscard]] HttpSessionConfiguration ephemeralSessionConfiguration(
    Duration timeout, std::optional<std::int64_t> maximumDownloadBytes);

}  // namespace harmonova
