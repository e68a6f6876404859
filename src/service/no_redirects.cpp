/*
 * Judges a running transfer by its byte totals and builds the session settings that carry this
 * judgement. ephemeralSessionConfiguration puts the limit into a new delegate, whose callbacks
 * answer from their arguments and that limit alone.
 */
#include "service/no_redirects.h"

#include <memory>

namespace harmonova {

HttpSessionDelegate::Redirect NoRedirects::willPerformRedirection(const HttpResponse&,
                                                                   std::string_view) {
  return Redirect::refuse;
}

void NoRedirects::didFinishDownloading(const std::filesystem::path&) {}

HttpSessionDelegate::Progress NoRedirects::didWriteData(std::int64_t,
                                                        std::int64_t totalBytesWritten,
                                                        std::int64_t totalBytesExpectedToWrite) {
  // Tests for presence, not value: a limit of 0 still applies and cancels at the first byte.
  if (!maximumDownloadBytes_) return Progress::proceed;
  const std::int64_t limit = *maximumDownloadBytes_;
  // A negative expected total means "unknown" and never counts.
  const bool announcedTooMany = totalBytesExpectedToWrite >= 0 && totalBytesExpectedToWrite > limit;
  // Either total suffices, so a reply that announces too little is still caught by what it writes.
  if (totalBytesWritten > limit || announcedTooMany) return Progress::cancel;
  return Progress::proceed;
}

HttpSessionConfiguration ephemeralSessionConfiguration(
    Duration timeout, std::optional<std::int64_t> maximumDownloadBytes) {
  HttpSessionConfiguration configuration;
  configuration.requestTimeout = timeout;
  configuration.resourceTimeout = timeout;
  configuration.delegate = std::make_shared<NoRedirects>(maximumDownloadBytes);
  return configuration;
}

}  // namespace harmonova
