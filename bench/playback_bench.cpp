// Decoding and playing a 60 s MP3 through the player's pipeline (playbin, our
// filter bin, `fakesink sync=false`) with the effects engine's tap in the
// audio mix, once with all effects and the pitch shifter on and once with the
// effects off, beside the same pipeline whose tap element passes the audio
// through (no tap in the mix). The share of the pipeline's time the engine's
// element takes is printed at the end (target: under 15 % with everything on).
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "DSP/dsp_core.h"
#include "counter_reporter.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/gstreamer/gstreamer_system_player.h"
#include "runtime/task.h"
#include "testing/linux/audio_fixtures.h"
#include "testing/linux/engine_tap.h"
#include "testing/temporary_directory.h"

namespace {

using namespace std::chrono_literals;
using harmonova::AudioMix;
using harmonova::AudioMixInput;
using harmonova::AudioProcessingTapRef;
using harmonova::AudioTrack;
using harmonova::PlayerItem;

constexpr double kSeconds = 60;

const std::filesystem::path& music() {
  static harmonova::testing::TemporaryDirectory dir;
  static const std::filesystem::path file =
      harmonova::testing::writeToneFile(dir.path() / "music.mp3", {.seconds = kSeconds, .frequency = 196});
  return file;
}

harmonova::Task<std::vector<std::shared_ptr<AudioTrack>>> tracksOf(std::shared_ptr<PlayerItem> item) {
  co_return co_await item->loadAudioTracks();
}

enum class Tap { allEffectsPitch, effectsOff, none };

// One play of the file to its end, through an engine as `tap` says.
void playOnce(benchmark::State& state, Tap kind) {
  harmonova::GLibMainLoop loop;
  harmonova::GStreamerSystemPlayer player(
      loop, {.makeAudioSink = [] { return gst_parse_bin_from_description("fakesink sync=false", TRUE, nullptr); }});
  std::shared_ptr<PlayerItem> item = player.makeItem(harmonova::MediaSource::file(music()));
  player.replaceCurrentItem(item);
  bool ended = false;
  harmonova::Subscription end = item->observeDidPlayToEnd([&] { ended = true; });
  HNDSPEngine* engine = nullptr;
  if (kind != Tap::none) {
    auto tracks = harmonova::spawn(loop, tracksOf(item));
    loop.runUntil([&] { return tracks.done(); }, 30s);
    engine = HNDSPCreate();
    const float gains[5] = {4, -3, 2, 5, -6};
    const float off[5] = {0, 0, 0, 0, 0};
    if (kind == Tap::allEffectsPitch) {
      HNDSPConfigurePitch(engine, 1, gains, 5, -3.0f, 0.3f, 0.2f, 1, 1.5f, 1);
    } else {
      HNDSPConfigurePitch(engine, 0, off, 5, 0.0f, 0.0f, 0.0f, 0, 1.0f, 1);
    }
    AudioProcessingTapRef tap = harmonova::testing::engineTap(engine);
    item->setAudioMix(AudioMix{{AudioMixInput{tracks.result().front(), std::move(tap)}}});
  }
  player.play();
  if (!loop.runUntil([&] { return ended; }, 120s)) state.SkipWithError("the file did not play to its end");
  if (engine != nullptr) {
    const HNDSPMetrics metrics = HNDSPReadMetrics(engine);
    if (metrics.processedFrames == 0) state.SkipWithError("the engine did not run");
    if (kind == Tap::allEffectsPitch && metrics.pitchProcessedFrames == 0) {
      state.SkipWithError("the pitch shifter did not run");
    }
    HNDSPRelease(engine);
  }
}

void BM_Playback(benchmark::State& state, Tap kind) {
  music();
  for (auto _ : state) playOnce(state, kind);
  state.counters["xRealtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Playback/tapAllEffectsPitch", BM_Playback, Tap::allEffectsPitch)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Playback/tapEffectsOff", BM_Playback, Tap::effectsOff)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Playback/passThrough", BM_Playback, Tap::none)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CounterReporter reporter("xRealtime");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double all = reporter.values["Playback/tapAllEffectsPitch/real_time"];
  const double off = reporter.values["Playback/tapEffectsOff/real_time"];
  const double without = reporter.values["Playback/passThrough/real_time"];
  // Time per second of audio is 1 / xRealtime.
  auto share = [without](double with) { return with > 0 && without > 0 ? 100 * (1 / with - 1 / without) * with : 0; };
  std::printf("\n60 s MP3 through playbin to fakesink, one play per iteration\n");
  std::printf("  tap with all effects, pitch 1.5  %8.1fx real time; the element's share %5.1f %% (target: under 15 %%)\n",
              all, share(all));
  std::printf("  tap with the effects off         %8.1fx real time; the element's share %5.1f %%\n", off, share(off));
  std::printf("  tap element passing through      %8.1fx real time\n", without);
  return 0;
}
