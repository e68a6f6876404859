/*
 * Exercises the rate binding through its three decisions: which revisioned changes it takes, when
 * a value-only change may pass, and what it acknowledges. Most cases start from a fixture already
 * bound to client A, then compare the whole binding or single fields after each call. Refusals are
 * checked for leaving the state unchanged as well as for returning false.
 */
#include "policy/native_rate_binding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace harmonova {
namespace {

constexpr std::string_view kClientA = "3f2b8c1d-4e5a-4b6c-9d7e-0a1b2c3d4e5f";
constexpr std::string_view kClientB = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
constexpr std::int64_t kLargest = 9007199254740991;

// Pass only rates from 0.5 to 2.0: make() gives nothing outside that range, and dereferencing an
// empty optional is undefined behaviour.
NativeRatePreferences rate(double value, bool preservesPitch = true) {
  return *NativeRatePreferences::make(value, preservesPitch);
}

// Client A bound with revision 5 under request 10.
class BoundToA : public ::testing::Test {
 protected:
  // accept() takes the revision before the request, so this is revision 5, request 10. A failed
  // assertion here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(binding.accept(rate(1.5), 5, kClientA, 10)); }

  // GoogleTest builds a new fixture object for each test, so changes to it do not carry over.
  NativeRateBinding binding;
};

TEST(NativeRateBinding, StartsEmpty) {
  const NativeRateBinding binding;
  EXPECT_EQ(binding.client, "");
  EXPECT_EQ(binding.request, 0);
  EXPECT_EQ(binding.revision, 0);
  EXPECT_EQ(binding.preferences, NativeRatePreferences());
}

TEST(NativeRateBinding, AcceptRefusesBadIdentity) {
  struct Case {
    std::int64_t revision;
    std::string_view client;
    std::int64_t request;
    std::string_view why;
  };
  const Case kCases[] = {
      {0, kClientA, 1, "revision 0"},
      {-1, kClientA, 1, "negative revision"},
      {kLargest + 1, kClientA, 1, "revision past 2^53 - 1"},
      {1, kClientA, 0, "request 0"},
      {1, kClientA, kLargest + 1, "request past 2^53 - 1"},
      {1, "3F2B8C1D-4E5A-4B6C-9D7E-0A1B2C3D4E5F", 1, "upper-case client"},
      {1, "", 1, "no client"},
      {1, "local:3f2b8c1d-4e5a-4b6c-9d7e-0a1b2c3d4e5f", 1, "client with the prefix already on"},
      {1, "3f2b8c1d4e5a4b6c9d7e0a1b2c3d4e5f", 1, "client without hyphens"},
  };
  for (const Case& c : kCases) {
    // A fresh binding per case keeps one wrongly accepted change from affecting the next.
    NativeRateBinding binding;
    EXPECT_FALSE(binding.accept(rate(1.5), c.revision, c.client, c.request)) << c.why;
    EXPECT_EQ(binding, NativeRateBinding()) << c.why;
  }
  // The upper limit itself is still accepted, for the revision and the request alike.
  NativeRateBinding binding;
  EXPECT_TRUE(binding.accept(rate(1.5), kLargest, kClientA, kLargest));
}

TEST_F(BoundToA, StoresTheChange) {
  // The members are initialised in declaration order, client, request, revision, preferences, so
  // 10 comes before 5 here, the reverse of the argument order of accept().
  EXPECT_EQ(binding, (NativeRateBinding{std::string(kClientA), 10, 5, rate(1.5)}));
}

TEST_F(BoundToA, SameClientRefusesLateOrConflictingChanges) {
  // The refused calls below carry request 11 instead of the stored 10, so even a write of the
  // request alone would show up against this copy.
  const NativeRateBinding before = binding;
  EXPECT_FALSE(binding.accept(rate(1.5), 4, kClientA, 11));  // an older revision arrived late
  EXPECT_FALSE(binding.accept(rate(1.25), 5, kClientA, 11));  // one revision, two rates
  EXPECT_FALSE(binding.accept(rate(1.5, false), 5, kClientA, 11));  // one revision, two pitch modes
  EXPECT_EQ(binding, before);
}

TEST_F(BoundToA, SameClientRepeatStoresTheNewRequest) {
  // The same revision with equal preferences is a repeat, not a conflict; only the request moves,
  // from 10 to 12.
  EXPECT_TRUE(binding.accept(rate(1.5), 5, kClientA, 12));
  EXPECT_EQ(binding.request, 12);
  EXPECT_EQ(binding.revision, 5);
}

TEST_F(BoundToA, SameClientNewerRevisionReplaces) {
  EXPECT_TRUE(binding.accept(rate(0.75, false), 6, kClientA, 11));
  EXPECT_EQ(binding, (NativeRateBinding{std::string(kClientA), 11, 6, rate(0.75, false)}));
}

TEST_F(BoundToA, AnotherClientTakesOverWhateverItsRevision) {
  // Revision 1 is below the held 5, but the two belong to different clients and are never
  // compared.
  EXPECT_TRUE(binding.accept(rate(2.0), 1, kClientB, 1));
  EXPECT_EQ(binding, (NativeRateBinding{std::string(kClientB), 1, 1, rate(2.0)}));
  // Client A comes back with its old revision: a different client again.
  EXPECT_TRUE(binding.accept(rate(1.5), 5, kClientA, 13));
  EXPECT_EQ(binding.client, kClientA);
}

TEST_F(BoundToA, LegacyChanges) {
  EXPECT_FALSE(binding.acceptsLegacy(kClientA));
  EXPECT_TRUE(binding.acceptsLegacy(kClientB));
  EXPECT_TRUE(binding.acceptsLegacy(std::nullopt));  // an absent client is never the bound one
  // Clearing sets the revision back to 0, which lets value-only changes through from the client
  // that was refused above.
  binding.clear();
  EXPECT_TRUE(binding.acceptsLegacy(kClientA));
}

TEST(NativeRateBinding, LegacyChangesBeforeAnyRevision) {
  const NativeRateBinding binding;
  EXPECT_TRUE(binding.acceptsLegacy(kClientA));
  EXPECT_TRUE(binding.acceptsLegacy(std::nullopt));
}

TEST_F(BoundToA, Acknowledgement) {
  EXPECT_EQ(binding.acknowledgement(kClientA, 10, false),
            Json::parse(R"({"rateRevision":5,"rateAppliedRevision":0,"rateState":"pending"})"));
  EXPECT_EQ(binding.acknowledgement(kClientA, 10, true),
            Json::parse(R"({"rateRevision":5,"rateAppliedRevision":5,"rateState":"applied"})"));

  struct Case {
    std::optional<std::string_view> client;
    std::int64_t request;
    std::string_view why;
  };
  const Case kEmpty[] = {
      {std::nullopt, 10, "absent client"},
      {kClientB, 10, "another client"},
      {kClientA, 11, "the owner's next request"},
      {kClientA, 9, "an earlier request"},
  };
  for (const Case& c : kEmpty) {
    // Passing true for applied shows that a mismatch of client or request wins over it. The result
    // must still be an object, just without members.
    const Json acknowledgement = binding.acknowledgement(c.client, c.request, true);
    EXPECT_TRUE(acknowledgement.is_object()) << c.why;
    EXPECT_TRUE(acknowledgement.empty()) << c.why;
  }
}

// Client and request both match here, so revision 0 alone is what empties the result.
TEST(NativeRateBinding, NoAcknowledgementWithoutRevision) {
  // A binding built with a client but no revision holds no revisioned change.
  const NativeRateBinding binding{std::string(kClientA), 10, 0, {}};
  const Json acknowledgement = binding.acknowledgement(kClientA, 10, true);
  EXPECT_TRUE(acknowledgement.is_object());
  EXPECT_TRUE(acknowledgement.empty());
}

TEST_F(BoundToA, ClearForgetsEverything) {
  // While revision 5 is held, revision 1 from client A would be refused as late, so the last
  // expectation depends on this call.
  binding.clear();
  EXPECT_EQ(binding, NativeRateBinding());
  // The cleared binding takes client A's old revision again.
  EXPECT_TRUE(binding.accept(rate(1.25), 1, kClientA, 1));
}

}  // namespace
}  // namespace harmonova
