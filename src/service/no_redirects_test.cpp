/*
 * Checks the byte limit and the redirect refusal at two levels: by calling the delegate directly
 * with chosen numbers, and through curl sessions against a local HTTPS service. The session tests
 * first register a reply under a path, then request that path. Most go through the fixture's
 * download(), which turns the outcome into an error kind or nothing, so that one comparison
 * settles the result. The service, session factory and directory belong to the fixture object,
 * which is new for each test.
 */
#include "service/no_redirects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/curl_http_session.h"
#include "testing/https_test_service.h"
#include "testing/temporary_directory.h"

namespace harmonova {
namespace {

using testing::HttpsTestService;
using testing::TemporaryDirectory;
using testing::TestReply;

using namespace std::chrono_literals;
using Progress = HttpSessionDelegate::Progress;

TEST(NoRedirects, CancelsOnlyStrictlyPastTheLimit) {
  struct Case {
    std::optional<std::int64_t> limit;
    std::int64_t chunk, written, announced;
    Progress want;
  };
  // The rows sit on both sides of the boundary, with each total crossing it alone. With a limit of
  // 0, an empty body proceeds and a single byte cancels. The totals of 2^40 need 64 bits, so
  // narrowing them would lose the value.
  const Case kCases[] = {
      {64000, 0, 0, 64000, Progress::proceed},         // exactly the limit announced
      {64000, 1000, 64000, 64000, Progress::proceed},  // exactly the limit written
      {64000, 0, 0, -1, Progress::proceed},            // unknown length, nothing yet
      {64000, 1000, 64000, -1, Progress::proceed},
      {64000, 100000, 10, 10, Progress::proceed},  // the chunk alone is not examined
      {0, 0, 0, 0, Progress::proceed},
      {std::nullopt, 1 << 30, std::int64_t{1} << 40, std::int64_t{1} << 40, Progress::proceed},
      // Past the limit:
      {64000, 0, 0, 64001, Progress::cancel},      // announced one byte too many
      {64000, 1, 64001, -1, Progress::cancel},     // written one byte too many, unknown length
      {64000, 1, 64001, 64000, Progress::cancel},  // writes more than it announced
      {64000, 0, 10, 64001, Progress::cancel},     // announced too many, little written
      {0, 1, 1, -1, Progress::cancel},
  };
  for (const Case& c : kCases) {
    NoRedirects delegate(c.limit);
    // In the failure message, a limit of -1 stands for no limit.
    EXPECT_EQ(delegate.didWriteData(c.chunk, c.written, c.announced), c.want)
        << "limit " << c.limit.value_or(-1) << ", written " << c.written << ", announced "
        << c.announced;
  }
}

TEST(NoRedirects, RefusesEveryRedirect) {
  NoRedirects delegate(std::nullopt);
  for (std::int64_t status : {300, 301, 302, 303, 307, 308}) {
    HttpResponse redirect;
    redirect.status = status;
    EXPECT_EQ(delegate.willPerformRedirection(redirect, "https://elsewhere.example/"),
              HttpSessionDelegate::Redirect::refuse)
        << status;
  }
}

TEST(NoRedirects, StandardConfigurationUsesOneTimeoutAndAFreshDelegate) {
  // The two configurations differ in timeout and limit, so a value shared between them would show
  // up below.
  const HttpSessionConfiguration a = ephemeralSessionConfiguration(12s, std::nullopt);
  const HttpSessionConfiguration b = ephemeralSessionConfiguration(10s, 64000);
  EXPECT_EQ(a.requestTimeout, 12s);
  EXPECT_EQ(a.resourceTimeout, 12s);
  // The cast reaches the limit through the base-class pointer; the assertion after it ends the
  // test before a null result is dereferenced.
  const auto* limited = dynamic_cast<const NoRedirects*>(b.delegate.get());
  ASSERT_NE(limited, nullptr);
  EXPECT_EQ(limited->maximumDownloadBytes(), 64000);
  const auto* unlimited = dynamic_cast<const NoRedirects*>(a.delegate.get());
  ASSERT_NE(unlimited, nullptr);
  EXPECT_EQ(unlimited->maximumDownloadBytes(), std::nullopt);
}

// The delegate in a real session against the local service.
class NoRedirectsSessionTest : public ::testing::Test {
 protected:
  // Downloads `path` through a standard session; the HttpError kind, or nothing
  // and the downloaded size.
  std::optional<HttpError::Kind> download(const std::string& path,
                                          std::optional<std::int64_t> limit,
                                          std::uintmax_t* size = nullptr) {
    // Each download gets a session and delegate of its own, so limits do not mix between calls.
    auto session = sessions.makeSession(ephemeralSessionConfiguration(10s, limit));
    HttpRequest request;
    request.url = service.url(path);
    request.downloadDirectory = directory.path();
    try {
      // No test sets the cancelled flag, so a `cancelled` result does not come from there.
      const HttpResponse response = session->perform(request, cancelled);
      // The size must be read before the file is removed. When perform() throws, *size keeps the
      // caller's value.
      if (size) *size = std::filesystem::file_size(response.file);
      // Removing the finished file here lets directoryEmpty() reveal anything else that was left
      // behind.
      std::filesystem::remove(response.file);
      return std::nullopt;
    } catch (const HttpError& e) {
      // Other exceptions, such as a filesystem error, pass through and fail the test.
      return e.kind();
    }
  }

  [[nodiscard]] bool directoryEmpty() const { return std::filesystem::is_empty(directory.path()); }

  HttpsTestService service;
  // Must be declared after `service`: members are initialized in declaration order, and this one
  // calls service.route().
  CurlHttpSessionFactory sessions{service.route()};
  std::atomic<bool> cancelled{false};
  TemporaryDirectory directory;
};

TEST_F(NoRedirectsSessionTest, StopsATransferPastTheLimitAndKeepsNothing) {
  for (bool chunked : {false, true}) {
    for (std::size_t bytes : {64000u, 64001u}) {
      TestReply reply = TestReply::bytes(std::string(bytes, 'x'), "application/json");
      reply.chunked = chunked;  // chunked: no announced length, only the written total counts
      // 64000 bytes fill eight chunks of 8000; 64001 leave one byte for a ninth, so the limit is
      // passed only at the very end.
      reply.chunkSize = 8000;
      service.on("/catalog", reply);
      std::uintmax_t size = 0;
      const auto failure = download("/catalog", 64000, &size);
      if (bytes == 64000) {
        EXPECT_EQ(failure, std::nullopt) << "chunked " << chunked;
        EXPECT_EQ(size, 64000u);
      } else {
        EXPECT_EQ(failure, HttpError::Kind::cancelled) << "chunked " << chunked;
      }
      // After a success download() has removed the file itself; after a cancelled transfer the
      // session must have left no partial file.
      EXPECT_TRUE(directoryEmpty());
    }
  }
}

TEST_F(NoRedirectsSessionTest, AnnouncedLengthPastTheLimitStopsBeforeTheBody) {
  TestReply reply = TestReply::bytes(std::string(1000, 'x'), "audio/mpeg");
  reply.announcedLength = 20000001;  // the body never comes; the head alone decides
  reply.stallAfter = 0;
  service.on("/audio", reply);
  // The announced 20000001 is one byte over this limit, while the written total stays far below
  // it.
  EXPECT_EQ(download("/audio", 20000000), HttpError::Kind::cancelled);
  EXPECT_TRUE(directoryEmpty());
}

TEST_F(NoRedirectsSessionTest, WithoutALimitNothingIsCancelled) {
  TestReply reply = TestReply::bytes(std::string(300000, 'x'), "audio/mpeg");
  service.on("/audio", reply);
  std::uintmax_t size = 0;
  EXPECT_EQ(download("/audio", std::nullopt, &size), std::nullopt);
  EXPECT_EQ(size, 300000u);
}

TEST_F(NoRedirectsSessionTest, ARedirectReplyIsTheResponse) {
  service.on("/music/track/1", TestReply::redirect(302, service.url("/music/track/2")));
  service.on("/music/track/2", TestReply::json(200, R"({"track":{}})"));
  // Uses a session directly because download() discards the response, and the status is what
  // matters here.
  auto session = sessions.makeSession(ephemeralSessionConfiguration(10s, 64000));
  HttpRequest request;
  request.url = service.url("/music/track/1");
  const HttpResponse response = session->perform(request, cancelled);
  EXPECT_EQ(response.status, 302);
  // A single recorded request shows that the redirect target was not fetched; asserting the count
  // first also keeps the index below valid.
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].path, "/music/track/1");
}

}  // namespace
}  // namespace harmonova
