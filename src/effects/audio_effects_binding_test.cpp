#include "effects/audio_effects_binding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/user_error.h"
#include "testing/fake_audio_processing_tap.h"
#include "testing/fake_audio_processing_tap_factory.h"
#include "testing/fake_system_player.h"
#include "testing/user_error_text.h"

namespace harmonova {
namespace {

using testing::FakeAudioProcessingTap;
using testing::FakeAudioProcessingTapFactory;
using testing::userErrorText;

// Engine references cannot be read from outside; the AddressSanitizer build
// proves them instead: an engine released once too often is a use after free
// or a double free, one released too rarely is a leak at exit.

std::vector<std::shared_ptr<AudioTrack>> tracks(std::size_t count) {
  std::vector<std::shared_ptr<AudioTrack>> result;
  for (std::size_t i = 0; i < count; ++i) result.push_back(std::make_shared<testing::FakeAudioTrack>(i));
  return result;
}

constexpr std::int64_t kMaxFrames = 4096;

// Prepares tap `index` for `channels` planes of float at `sampleRate`.
void prepare(FakeAudioProcessingTapFactory& taps, std::size_t index, double sampleRate, std::uint32_t channels) {
  taps.tap(index).prepare(kMaxFrames, FakeAudioProcessingTap::planarFloat(sampleRate, channels));
}

// Plays `cycles` cycles of the maximum block of the tone through tap `index`.
void play(FakeAudioProcessingTapFactory& taps, std::size_t index, int cycles) {
  for (int i = 0; i < cycles; ++i) taps.tap(index).process(kMaxFrames);
}

TEST(AudioEffectsBinding, OneEngineAndOneTapPerTrackInTrackOrder) {
  FakeAudioProcessingTapFactory taps;
  const auto items = tracks(2);
  AudioEffectsSettings settings;
  settings.pitch = 1.5;
  const AudioEffectsBinding binding(items, settings, 7, taps);

  ASSERT_EQ(taps.tapCount(), 2u);
  ASSERT_EQ(binding.mix().inputs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(binding.mix().inputs[i].track, items[i]) << i;
    EXPECT_EQ(binding.mix().inputs[i].tap.get(), &taps.tap(i)) << i;
    EXPECT_EQ(taps.tap(i).references(), 1) << "only the binding's mix holds tap " << i;
    EXPECT_EQ(taps.tap(i).creationFlags(), kAudioProcessingTapPostEffects);
    EXPECT_EQ(taps.tap(i).callbacksVersion(), kAudioProcessingTapCallbacksVersion0);
  }

  // Every engine has the settings under the serial; the records follow the
  // tracks: only the second tap's engine is prepared, as mono at 48 kHz.
  prepare(taps, 1, 48000, 1);
  const std::vector<HNDSPMetrics> measurements = binding.measurements();
  ASSERT_EQ(measurements.size(), 2u);
  for (const HNDSPMetrics& m : measurements) {
    EXPECT_EQ(m.requestedRevision, 7u);
    EXPECT_EQ(m.pitchRatio, 1.5f);
  }
  EXPECT_EQ(measurements[0].prepared, 0u);
  EXPECT_EQ(measurements[1].prepared, 1u);
  EXPECT_EQ(measurements[1].sampleRate, 48000u);
  EXPECT_EQ(measurements[1].channels, 1u);
}

TEST(AudioEffectsBinding, TheItemsMixKeepsTheEnginesOnceTheBindingIsGone) {
  FakeAudioProcessingTapFactory taps;
  AudioMix itemMix;
  {
    const AudioEffectsBinding binding(tracks(2), AudioEffectsSettings(), 1, taps);
    itemMix = binding.mix();
    EXPECT_EQ(taps.tap(0).references(), 2);
    EXPECT_EQ(taps.tap(1).references(), 2);
  }
  EXPECT_EQ(taps.tap(0).references(), 1);
  EXPECT_EQ(taps.tap(1).references(), 1);
  EXPECT_FALSE(taps.tap(0).finalized());
  EXPECT_FALSE(taps.tap(1).finalized());

  // The taps still reach live engines: they prepare and process.
  prepare(taps, 0, 44100, 2);
  EXPECT_EQ(taps.tap(0).process(4096).frames, 4096);

  itemMix.inputs.clear();
  EXPECT_TRUE(taps.tap(0).finalized());
  EXPECT_TRUE(taps.tap(1).finalized());
}

TEST(AudioEffectsBinding, AFailedTapLetsGoOfEverythingMadeSoFar) {
  FakeAudioProcessingTapFactory taps;
  taps.failCreate(1, -1);
  EXPECT_EQ(userErrorText([&] { AudioEffectsBinding(tracks(3), AudioEffectsSettings(), 1, taps); }),
            "Не удалось подключить эквалайзер.");
  EXPECT_EQ(taps.createCalls(), 2u) << "no tap is tried after the failing one";
  ASSERT_EQ(taps.tapCount(), 1u);
  EXPECT_TRUE(taps.tap(0).finalized());
  EXPECT_EQ(taps.tap(0).references(), 0);
}

TEST(AudioEffectsBinding, SettingsTheEngineRefusesMakeNoTap) {
  struct Case {
    const char* what;
    AudioEffectsSettings settings;
    std::uint32_t serial;
  };
  AudioEffectsSettings pitch;
  pitch.pitch = 3;
  AudioEffectsSettings gain;
  gain.gains[2] = 13;
  AudioEffectsSettings preamp;
  preamp.preampDb = 0.5;
  const Case kCases[] = {
      {"pitch out of range", pitch, 1},
      {"gain out of range", gain, 1},
      {"preamp out of range", preamp, 1},
      {"serial 0", AudioEffectsSettings(), 0},
  };
  for (const Case& c : kCases) {
    FakeAudioProcessingTapFactory taps;
    EXPECT_EQ(userErrorText([&] { AudioEffectsBinding(tracks(2), c.settings, c.serial, taps); }),
              "Не удалось подключить эквалайзер.")
        << c.what;
    EXPECT_EQ(taps.createCalls(), 0u) << c.what;
  }
}

TEST(AudioEffectsBinding, ConfigureReachesEveryEngine) {
  FakeAudioProcessingTapFactory taps;
  AudioEffectsSettings settings;
  settings.preampDb = -12;  // heard only once the chain is on
  const AudioEffectsBinding binding(tracks(2), settings, 1, taps);
  for (std::size_t i = 0; i < 2; ++i) {
    prepare(taps, i, 44100, 2);
    play(taps, i, 4);
  }
  for (const HNDSPMetrics& m : binding.measurements()) {
    EXPECT_EQ(m.appliedRevision, 1u);
    EXPECT_NEAR(m.outputRMS / m.inputRMS, 1.0, 0.02) << "the chain is off";
  }

  settings.enabled = true;
  binding.configure(settings, 2);
  for (std::size_t i = 0; i < 2; ++i) play(taps, i, 4);
  for (const HNDSPMetrics& m : binding.measurements()) {
    EXPECT_EQ(m.requestedRevision, 2u);
    EXPECT_EQ(m.appliedRevision, 2u);
    // -12 dB is a factor of 0.2512 in amplitude.
    EXPECT_NEAR(m.outputRMS / m.inputRMS, 0.2512, 0.005);
  }

  // Settings an engine refuses leave every engine as it was.
  settings.pitch = 3;
  binding.configure(settings, 3);
  for (const HNDSPMetrics& m : binding.measurements()) EXPECT_EQ(m.requestedRevision, 2u);
}

TEST(AudioEffectsBinding, EnergyWindowsComeFromTheFirstEngineOnly) {
  FakeAudioProcessingTapFactory taps;
  const AudioEffectsBinding binding(tracks(2), AudioEffectsSettings(), 1, taps);
  prepare(taps, 0, 44100, 2);
  prepare(taps, 1, 44100, 2);

  play(taps, 1, 2);
  ASSERT_TRUE(binding.energyWindow(0));
  EXPECT_EQ(binding.energyWindow(0)->frames, 0u) << "the second engine is not read";

  play(taps, 0, 2);
  // A full window at 44.1 kHz is 441 stereo frames: 882 channel samples.
  EXPECT_EQ(binding.energyWindow(0)->frames, 882u);
  EXPECT_GT(binding.energyWindow(0)->outputEnergy, 0.0f);
}

}  // namespace
}  // namespace harmonova
