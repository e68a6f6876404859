/*
 * Checks the random and the fake UUID source against one format predicate, which is itself tested
 * first on hand-written good and bad text.
 */
#include "runtime/uuid_source.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "testing/fake_uuid_source.h"

namespace harmonova {
namespace {

using testing::FakeUuidSource;

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower-case hex, y in 8..b.
bool isLowerCaseVersion4(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Fails both for a missing dash and for one in the wrong place.
    if (dash != (s[i] == '-')) return false;
    if (!dash && std::string("0123456789abcdef").find(s[i]) == std::string::npos) return false;
  }
  // Index 14 opens the third group and holds the version; index 19 opens the fourth and holds the
  // variant.
  return s[14] == '4' && std::string("89ab").find(s[19]) != std::string::npos;
}

TEST(UuidSource, FormatCheckRejectsBadText) {
  EXPECT_TRUE(isLowerCaseVersion4("0f8e2c1a-93b4-4d6e-a1f0-5c7b9e3d2a10"));
  // Each entry breaks one rule. The one without its first dash has an extra digit at the end, so
  // it keeps 36 characters and gets past the length check.
  const char* kBad[] = {
      "0F8E2C1A-93B4-4D6E-A1F0-5C7B9E3D2A10",  // upper case
      "0f8e2c1a-93b4-1d6e-a1f0-5c7b9e3d2a10",  // version 1
      "0f8e2c1a-93b4-4d6e-c1f0-5c7b9e3d2a10",  // wrong variant
      "0f8e2c1a93b4-4d6e-a1f0-5c7b9e3d2a10a",  // dash missing
      "0f8e2c1a-93b4-4d6e-a1f0-5c7b9e3d2a1",   // too short
  };
  for (const char* bad : kBad) EXPECT_FALSE(isLowerCaseVersion4(bad)) << bad;
}

TEST(UuidSource, RandomSourceGivesDistinctLowerCaseVersion4) {
  RandomUuidSource source;
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string uuid = source.newUuid();
    EXPECT_TRUE(isLowerCaseVersion4(uuid)) << uuid;
    seen.insert(uuid);
  }
  // The set drops duplicates, so one repeated UUID would make it smaller than 200.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UuidSource, FakeHandsOutQueuedValuesThenASequence) {
  FakeUuidSource fake;
  fake.queue("11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(fake.newUuid(), "11111111-2222-4333-8444-555555555555");
  // The queued value did not use up a sequence number.
  EXPECT_EQ(fake.newUuid(), "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(fake.newUuid(), "00000000-0000-4000-8000-000000000002");
  EXPECT_TRUE(isLowerCaseVersion4(fake.newUuid()));
  EXPECT_EQ(fake.issuedCount(), 4u);
}

}  // namespace
}  // namespace harmonova
