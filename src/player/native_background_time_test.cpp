#include "player/native_background_time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/manual_loop.h"
#include "testing/fake_background_time.h"

namespace harmonova::testing {
namespace {

class NativeBackgroundTimeTest : public ::testing::Test {
 protected:
  ManualLoop loop;
  FakeBackgroundTime system;
  std::vector<std::string> log;
};

TEST_F(NativeBackgroundTimeTest, OneGrantEndsOnceHoweverOftenEndIsCalled) {
  NativeBackgroundTime time(system, loop);
  time.start([] {});
  ASSERT_EQ(system.grants().size(), 1u);
  EXPECT_EQ(system.grants()[0].name, "Harmonova download");  // the default name
  EXPECT_EQ(time.identifier(), system.grants()[0].id);
  time.end();
  time.end();  // a second end would be the fake's protocol failure
  EXPECT_TRUE(system.held().empty());
  EXPECT_EQ(time.identifier(), BackgroundTime::invalid);
}

TEST_F(NativeBackgroundTimeTest, ExpiryRunsTheJobsOperationOnTheLoopFirstThenEnds) {
  NativeBackgroundTime time(system, loop);
  time.start("Harmonova audio preparation", [&] {
    log.push_back(system.held().empty() ? "expired after the end" : "expired while held");
  });
  system.expire(time.identifier(), /*onOtherThread=*/true);
  EXPECT_TRUE(log.empty());  // nothing runs on the system's thread
  loop.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"expired while held"}));
  EXPECT_TRUE(system.held().empty());
  time.end();  // the job's own clean-up: nothing more reaches the system
}

TEST_F(NativeBackgroundTimeTest, ExpiryAfterTheHolderWentStillRunsTheOperation) {
  BackgroundTime::Identifier grant = BackgroundTime::invalid;
  {
    NativeBackgroundTime time(system, loop);
    time.start([&] { log.push_back("expired"); });
    grant = time.identifier();
    system.expire(grant);
  }
  // The holder ended its grant as it went; the posted work ends nothing more.
  EXPECT_TRUE(system.held().empty());
  loop.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"expired"}));
}

TEST_F(NativeBackgroundTimeTest, NoGrantMeansNothingToEnd) {
  NativeBackgroundTime time(system, loop);
  system.refuseNext();
  time.start("Harmonova audio import", [] {});
  EXPECT_EQ(time.identifier(), BackgroundTime::invalid);
  time.end();
  EXPECT_TRUE(system.grants().empty());
  EXPECT_EQ(system.refused(), (std::vector<std::string>{"Harmonova audio import"}));
}

TEST_F(NativeBackgroundTimeTest, AGrantIsNeverLeftBehind) {
  auto time = std::make_unique<NativeBackgroundTime>(system, loop);
  time->start("first", [&] { log.push_back("first expired"); });
  const BackgroundTime::Identifier first = time->identifier();
  // A second start ends the grant still held first.
  time->start("second", [] {});
  EXPECT_EQ(system.held(), (std::vector<BackgroundTime::Identifier>{time->identifier()}));
  EXPECT_NE(time->identifier(), first);
  // A holder that goes ends the grant it holds.
  time.reset();
  EXPECT_TRUE(system.held().empty());
}

TEST_F(NativeBackgroundTimeTest, ALateExpiryOfAnEarlierGrantLeavesTheNewOneAlone) {
  NativeBackgroundTime time(system, loop);
  time.start("first", [&] { log.push_back("first expired"); });
  system.expire(time.identifier());
  time.start("second", [] {});  // before the expiry's posted work runs
  loop.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"first expired"}));
  EXPECT_EQ(system.held(), (std::vector<BackgroundTime::Identifier>{time.identifier()}));
}

}  // namespace
}  // namespace harmonova::testing
