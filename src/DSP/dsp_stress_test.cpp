// Configuration against processing on two threads, as the main thread and the
// audio render thread use an engine. Run under ThreadSanitizer by the test
// command (suites ending in "Stress"); bounded to about a second of wall time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "DSP/dsp_core.h"
#include "testing/dsp_test_engine.h"

namespace harmonova::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Every field is a function of the revision, so the main thread knows which
// values any published word may legally hold.
DSPTestSettings settingsFor(std::uint32_t revision) {
  DSPTestSettings s;
  s.revision = revision;
  s.enabled = revision % 3 != 0;
  for (std::uint32_t i = 0; i < 5; ++i)
    s.gains[i] = static_cast<float>((revision + 7 * i) % 25) - 12.0f;
  s.preampDb = -static_cast<float>(revision % 13);
  s.reverb = static_cast<float>(revision % 9) * 0.1f;
  s.echo = static_cast<float>(revision % 5) * 0.2f;
  s.normalization = revision % 2;
  const float pitches[] = {1.0f, 1.5f, 0.75f, 1.0f, 2.0f};
  s.pitch = pitches[revision % 5];
  return s;
}

float headroomFor(std::uint32_t revision) {
  const DSPTestSettings s = settingsFor(revision);
  return -std::max(0.0f, *std::max_element(std::begin(s.gains), std::end(s.gains)));
}

TEST(DSPConfigureStress, ConfigureWhileProcessingStaysFiniteAndConsistent) {
  DSPTestEngine engine;
  ASSERT_EQ(engine.configure(settingsFor(1)), 1u);
  ASSERT_EQ(engine.prepare(2, 44100, 512), 1u);

  std::atomic<bool> stop{false};
  std::atomic<bool> finite{true};
  std::atomic<std::uint64_t> blocks{0};
  std::thread render([&] {
    std::vector<float> left = sine(440, 0.9, 44100, 512), right = sine(660, 0.9, 44100, 512);
    std::vector<float> l(512), r(512);
    while (!stop.load()) {
      l = left;
      r = right;
      HNDSPProcess(engine.get(), l.data(), r.data(), 512, 1);
      for (std::size_t i = 0; i < 512; ++i) {
        if (!std::isfinite(l[i]) || !std::isfinite(r[i]) || std::fabs(l[i]) > 1.0f) {
          finite.store(false);
        }
      }
      blocks.fetch_add(1);
    }
  });

  std::uint32_t revision = 1;
  std::uint64_t lastProcessed = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(1000);
  while (Clock::now() < deadline || blocks.load() < 50) {
    ++revision;
    ASSERT_EQ(engine.configure(settingsFor(revision)), 1u);
    const HNDSPMetrics m = engine.metrics();
    EXPECT_EQ(m.requestedRevision, revision);
    EXPECT_EQ(m.pitchRatio, settingsFor(revision).pitch);
    EXPECT_EQ(m.prepared, 1u);
    EXPECT_EQ(m.sampleRate, 44100u);
    EXPECT_LE(m.appliedRevision, revision);
    if (m.appliedRevision != 0) {
      // A word published from some applied set: never a value no set had.
      bool known = false;
      for (std::uint32_t r = 1; r <= revision && !known; ++r)
        known = m.headroomDb == headroomFor(r);
      EXPECT_TRUE(known) << m.headroomDb;
    }
    EXPECT_GE(m.processedFrames, lastProcessed);  // never reset in this run
    lastProcessed = m.processedFrames;
    EXPECT_TRUE(std::isfinite(m.inputRMS) && std::isfinite(m.outputRMS));
    EXPECT_TRUE(std::isfinite(m.loudnessDb) && std::isfinite(m.peakDb));
    EXPECT_LE(m.peakDb, 0.0f);
    const HNDSPEnergyWindow w = HNDSPReadEnergyWindow(engine.get(), revision % 256);
    EXPECT_TRUE(std::isfinite(w.inputEnergy) && std::isfinite(w.outputEnergy));
    // Sometimes let a set survive long enough to be applied and heard.
    if (revision % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (HasFailure()) break;
  }
  stop.store(true);
  render.join();
  EXPECT_TRUE(finite.load());

  // Once the writer is quiet, the last set is applied and becomes audible:
  // its ramp and any pitch fade and warm-up end within a second of audio.
  std::vector<float> l(512, 0.1f), r(512, 0.1f);
  for (int block = 0; block < 100; ++block) HNDSPProcess(engine.get(), l.data(), r.data(), 512, 1);
  const HNDSPMetrics m = engine.metrics();
  EXPECT_EQ(m.appliedRevision, revision);
  EXPECT_EQ(m.headroomDb, headroomFor(revision));
  EXPECT_EQ(m.pitchReady, 1u);
}

}  // namespace
}  // namespace harmonova::testing
