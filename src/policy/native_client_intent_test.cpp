#include "policy/native_client_intent.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace harmonova {
namespace {

// A distinct lower-case UUID per number.
std::string client(unsigned number) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", number, number);
  return text;
}

constexpr std::int64_t kLargestRequest = 9007199254740991;  // 2^53 - 1

TEST(NativeClientIntent, RefusesBadFirstCommandsAndStaysUnbound) {
  struct Case {
    std::string client;
    std::int64_t request;
    bool handshake;
  };
  const Case kBad[] = {
      {client(1), 1, false},                                    // no handshake while unbound
      {"AAAAAAAA-0000-4000-8000-AAAAAAAAAAAA", 1, true},        // upper-case hexadecimal
      {"local:" + client(1), 1, true},                          // carries the prefix itself
      {"00000001000040008000000000000001", 1, true},            // no hyphens
      {client(1) + "\n", 1, true},                              // trailing line break
      {"", 1, true},                                            // empty
      {client(1), 0, true},                                     // request below 1
      {client(1), -1, true},                                    // negative request
      {client(1), kLargestRequest + 1, true},                   // above 2^53 - 1
      {client(1), INT64_MAX, true},                             // far above
  };
  for (const Case& c : kBad) {
    NativeClientIntent intent;
    EXPECT_FALSE(intent.accept(c.client, c.request, c.handshake)) << c.client << " " << c.request;
    EXPECT_EQ(intent.clientID(), std::nullopt);
    EXPECT_EQ(intent.requestID(), 0);
    EXPECT_TRUE(intent.fields().empty());
  }
}

TEST(NativeClientIntent, SameClientMayRepeatButNotGoBackAndOthersNeedHandshake) {
  const std::string a = client(1);
  const std::string b = client(2);
  struct Step {
    std::string client;
    std::int64_t request;
    bool handshake;
    bool accepted;
    std::string boundClient;
    std::int64_t boundRequest;
  };
  const Step kSteps[] = {
      {a, 5, true, true, a, 5},                               // first handshake binds
      {a, 5, false, true, a, 5},                              // equal request passes
      {a, 4, false, false, a, 5},                             // going back is refused
      {a, 6, false, true, a, 6},
      {a, 6, true, true, a, 6},                               // a handshake of the bound client is just a request
      {a, kLargestRequest + 1, false, false, a, 6},           // above 2^53 - 1
      {b, 9, false, false, a, 6},                             // another client without handshake
      {b, 1, true, true, b, 1},                               // take-over, even with a lower request
      {a, 100, true, false, b, 1},                            // the replaced client is retired for good
      {a, 100, false, false, b, 1},
      {b, kLargestRequest, false, true, b, kLargestRequest},  // the largest request number
  };
  NativeClientIntent intent;
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.client + " request " + std::to_string(s.request));
    EXPECT_EQ(intent.accept(s.client, s.request, s.handshake), s.accepted);
    EXPECT_EQ(intent.clientID(), s.boundClient);
    EXPECT_EQ(intent.requestID(), s.boundRequest);
  }
}

TEST(NativeClientIntent, FieldsHoldExactlyTheIdentityOnceBound) {
  NativeClientIntent intent;
  EXPECT_EQ(intent.fields(), Json::object());
  ASSERT_TRUE(intent.accept(client(7), 42, true));
  const Json fields = intent.fields();
  EXPECT_EQ(fields, (Json{{"clientId", client(7)}, {"requestId", 42}}));
  EXPECT_EQ(fields.size(), 2u);
  EXPECT_TRUE(fields["requestId"].is_number_integer());
}

TEST(NativeClientIntent, KeepsOnlyTheLatest32RetiredClients) {
  // Client 0 binds, then 1 ... n take over one after another, retiring 0 ... n-1.
  const auto takeOvers = [](unsigned n) {
    NativeClientIntent intent;
    EXPECT_TRUE(intent.accept(client(0), 1, true));
    for (unsigned i = 1; i <= n; ++i) EXPECT_TRUE(intent.accept(client(i), 1, true)) << i;
    return intent;
  };

  NativeClientIntent after32 = takeOvers(32);  // retired: 0 ... 31, all still remembered
  EXPECT_FALSE(after32.accept(client(0), 1, true));
  EXPECT_EQ(after32.clientID(), client(32));

  NativeClientIntent after33 = takeOvers(33);  // retired: 0 ... 32, so 0 dropped out
  EXPECT_FALSE(after33.accept(client(1), 1, true));
  EXPECT_TRUE(after33.accept(client(0), 1, true));
  EXPECT_EQ(after33.clientID(), client(0));
  // Binding 0 retired 33 and dropped 1, the oldest; 2 stays retired.
  EXPECT_FALSE(after33.accept(client(2), 1, true));
  EXPECT_FALSE(after33.accept(client(33), 1, true));
  EXPECT_TRUE(after33.accept(client(1), 1, true));
}

}  // namespace
}  // namespace harmonova
