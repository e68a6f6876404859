// The HTTPS test service answers byte ranges the way a media client (GStreamer's
// HTTP source) asks for them when it seeks.
#include "testing/https_test_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>
#include <string>

namespace harmonova::testing {
namespace {

// "0123456789abcdefghij"
const std::string kBody = "0123456789abcdefghij";

struct Answer {
  int status = 0;
  std::string body;
  std::string contentRange;
};

// GET `path` with an optional Range header. The certificate is the service's
// own; these cases look only at what is sent back.
Answer get(const HttpsTestService& service, const std::string& path, std::optional<std::string> range) {
  httplib::SSLClient client("127.0.0.1", service.port());
  client.enable_server_certificate_verification(false);
  httplib::Headers headers;
  if (range) headers.emplace("Range", *range);
  const httplib::Result result = client.Get(path, headers);
  if (!result) return {};
  return {result->status, result->body, result->get_header_value("Content-Range")};
}

TEST(HttpsTestService, AnswersByteRangesOfAWholeBody) {
  HttpsTestService service;
  service.on("/audio", TestReply::bytes(kBody, "audio/mpeg"));
  struct Case {
    std::optional<std::string> range;
    Answer want;
  };
  const Case kCases[] = {
      {std::nullopt, {200, kBody, ""}},
      {"bytes=0-9", {206, "0123456789", "bytes 0-9/20"}},
      {"bytes=10-", {206, "abcdefghij", "bytes 10-19/20"}},
      {"bytes=-4", {206, "ghij", "bytes 16-19/20"}},
      {"bytes=19-19", {206, "j", "bytes 19-19/20"}},
      {"bytes=20-", {416, "", "bytes */20"}},  // starts past the end
      {"bytes=5-2", {416, "", ""}},            // ends before it starts: httplib's own refusal
  };
  for (const Case& c : kCases) {
    const Answer got = get(service, "/audio", c.range);
    EXPECT_EQ(got.status, c.want.status) << c.range.value_or("no range");
    EXPECT_EQ(got.body, c.want.body) << c.range.value_or("no range");
    EXPECT_EQ(got.contentRange, c.want.contentRange) << c.range.value_or("no range");
  }
}

TEST(HttpsTestService, SendsErrorsAndChunkedRepliesWhole) {
  HttpsTestService service;
  TestReply chunked = TestReply::bytes(kBody, "audio/mpeg");
  chunked.chunked = true;
  chunked.chunkSize = 3;
  service.on("/chunked", chunked);
  TestReply missing = TestReply::json(404, R"({"error":"no"})");
  service.on("/missing", missing);

  const Answer whole = get(service, "/chunked", "bytes=0-3");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, kBody);
  const Answer error = get(service, "/missing", "bytes=0-3");
  EXPECT_EQ(error.status, 404);
  EXPECT_EQ(error.body, R"({"error":"no"})");
}

}  // namespace
}  // namespace harmonova::testing
