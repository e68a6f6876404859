// The effects on the player's road: the page's settings reach the engine of
// every track of the item, the first sample heard has passed through it, and
// the status report comes back with the engines' measurements.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "player/native_player_test_fixture.h"
#include "testing/fake_audio_processing_tap.h"

namespace harmonova::testing {
namespace {


// -6 dB of preamp, nothing else: the output is the input times kGain.
const Json kQuieter = {{"enabled", true}, {"gains", {0, 0, 0, 0, 0}}, {"preampDb", -6}};
const double kGain = std::pow(10.0, -6.0 / 20.0);

class NativePlayerEffects : public NativePlayerTest {
 protected:
  void SetUp() override {
    start();
    ASSERT_TRUE(player->acceptClientIntent(kClient, 1, true));
  }

  // How far `out` is from the tone played from frame `first`, times `gain`.
  static double deviation(const std::vector<float>& out, std::uint64_t first, double gain) {
    const std::vector<float> in = FakeAudioProcessingTap::tone(first, out.size());
    double worst = 0;
    for (std::size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(out[i] - in[i] * gain));
    return worst;
  }
};

TEST_F(NativePlayerEffects, TheFirstSampleRenderedAfterPlayHasPassedThroughTheEngine) {
  ASSERT_TRUE(player->configureEffects(kQuieter, 1, kClient, 1));
  player->play(streamTrack());
  // Nothing is heard before the effects step has attached the chain.
  EXPECT_TRUE(systemPlayer.render(512).empty());
  loop.runUntilIdle();
  ASSERT_EQ(*player->state(), "playing");

  const FakeSystemPlayer::Audio audio = systemPlayer.render(4096);
  ASSERT_EQ(audio.size(), 1u);
  ASSERT_EQ(audio[0][0].size(), 4096u);
  // Frame 1 of the tone is 0.5 sin(2 pi / 100); 32-bit floats through a
  // 64-bit chain stay within 1e-6 of the exact product.
  EXPECT_NEAR(audio[0][0][1], 0.5 * std::sin(2 * std::numbers::pi / 100) * kGain, 1e-6);
  EXPECT_LT(deviation(audio[0][0], 0, kGain), 1e-6);
  EXPECT_LT(deviation(audio[0][1], 0, kGain), 1e-6);
}

TEST_F(NativePlayerEffects, SettingsReachEveryTracksEngineAndComeBackInTheStatus) {
  systemPlayer.setItemScript({.audioTracks = 2});
  playReady(streamTrack());
  ASSERT_EQ(systemPlayer.taps().liveTaps(), 2u);
  (void)systemPlayer.render(4096);  // the engines start with the defaults: untouched

  ASSERT_TRUE(player->configureEffects(kQuieter, 3, kClient, 1));
  (void)systemPlayer.render(8192);  // the change ramps in
  const FakeSystemPlayer::Audio audio = systemPlayer.render(4096);
  for (std::size_t track = 0; track < 2; ++track) {
    SCOPED_TRACE(track);
    EXPECT_LT(deviation(audio[track][0], 12288, kGain), 1e-6);
  }

  events.clear();
  player->publish();
  const Json status = last("effects");
  EXPECT_TRUE(sameJson(status["config"], kQuieter));
  EXPECT_EQ(status["state"], "applied");
  EXPECT_EQ(status["appliedRevision"], 3);
  EXPECT_EQ(status["sampleRate"], 44100);
  EXPECT_EQ(status["channels"], 2);
  EXPECT_EQ(status["processedFrames"], 2 * 16384);
  EXPECT_EQ(status["error"], "");
  EXPECT_EQ(status["clientId"], kClient);
  EXPECT_EQ(status["normalization"]["key"], "123");
}

TEST_F(NativePlayerEffects, ConfigsThatNoSchemaAcceptsAreRefusedSilently) {
  struct Case {
    const char* what;
    Json config;
  };
  Json extraKey = kQuieter;
  extraKey["pitch"] = 1.0;  // schema 1 plus one key
  Json numberFlag = kQuieter;
  numberFlag["enabled"] = 1;  // a Boolean sent as a number
  Json zeroFlag = kQuieter;
  zeroFlag["enabled"] = 0;
  const Case kCases[] = {{"one key too many", extraKey}, {"enabled as 1", numberFlag}, {"enabled as 0", zeroFlag}};
  for (const Case& c : kCases) {
    EXPECT_FALSE(player->configureEffects(c.config, 1, kClient, 1)) << c.what;
  }
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(defaults.writes().empty());
}

}  // namespace
}  // namespace harmonova::testing
