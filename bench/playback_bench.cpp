// Decoding and playing a 60 s music-like stereo MP3 to `fakesink sync=false`,
// through the player's pipeline (playbin, our filter bin, the effects engine's
// tap in the audio mix) beside its peer: the stock GStreamer chain a user could
// build for the same effects, in the same process and run:
//
//   scaletempo ! pitch ! volume ! equalizer-10bands ! freeverb ! audioecho !
//   rganalysis ! rglimiter
//
// Both with every effect on and the pitch raised by 1.5; ours also with the
// effects off and with the tap element passing through (no tap in the mix), for
// what the pipeline costs without the engine. Each iteration is one whole play;
// the figure is the process's CPU time (every thread) per second of audio.
// For paired figures run it with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true (medians are printed).
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DSP/dsp_core.h"
#include "counter_reporter.h"
#include "platform/linux/glib/g_ref.h"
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
using harmonova::GRef;
using harmonova::PlayerItem;

constexpr double kSeconds = 60;
constexpr const char* kCounter = "cpuPerAudioSecond";

const std::filesystem::path& music() {
  static harmonova::testing::TemporaryDirectory dir;
  static const std::filesystem::path file = harmonova::testing::writeToneFile(
      dir.path() / "music.mp3",
      {.seconds = kSeconds, .frequency = 196, .wave = harmonova::testing::ToneFile::Wave::music});
  return file;
}

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

harmonova::Task<std::vector<std::shared_ptr<AudioTrack>>> tracksOf(std::shared_ptr<PlayerItem> item) {
  co_return co_await item->loadAudioTracks();
}

enum class Tap { allEffectsPitch, effectsOff, none };

// One play of the file to its end through the player, with an engine as `kind`
// says. Null, or what went wrong.
const char* playOurs(Tap kind) {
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
  const char* fault = loop.runUntil([&] { return ended; }, 120s) ? nullptr : "the file did not play to its end";
  if (engine != nullptr) {
    const HNDSPMetrics metrics = HNDSPReadMetrics(engine);
    if (metrics.processedFrames == 0) fault = "the engine did not run";
    if (kind == Tap::allEffectsPitch && metrics.pitchProcessedFrames == 0) fault = "the pitch shifter did not run";
    HNDSPRelease(engine);
  }
  return fault;
}

// The peer: the same settings as far as the stock elements have them (-3 dB
// preamp; the five bands on the nearest of the ten; a 280 ms echo).
constexpr const char* kStockChain =
    "audioconvert ! scaletempo ! audioconvert ! pitch pitch=1.5 ! audioconvert ! volume volume=0.708 ! "
    "equalizer-10bands band1=4 band3=-3 band5=2 band7=5 band9=-6 ! audioconvert ! "
    "freeverb room-size=0.5 level=0.3 ! audioconvert ! "
    "audioecho delay=280000000 intensity=0.2 feedback=0.55 ! audioconvert ! rganalysis ! rglimiter ! audioconvert";

const char* playStock() {
  g_autofree gchar* uri = g_filename_to_uri(music().c_str(), nullptr, nullptr);
  // audio + soft-volume + buffering + force-filters, as the player's playbin.
  const std::string description = std::string("playbin flags=0x912 uri=") + uri +
                                  " audio-sink=\"fakesink sync=false\" audio-filter=\"" + kStockChain + "\"";
  g_autoptr(GError) error = nullptr;
  GRef<GstElement> pipeline = GRef<GstElement>::adopt(gst_parse_launch(description.c_str(), &error));
  if (!pipeline) return "cannot build the stock chain (gstreamer1.0-plugins-bad?)";
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  GRef<GstBus> bus = GRef<GstBus>::adopt(gst_element_get_bus(pipeline.get()));
  g_autoptr(GstMessage) done = gst_bus_timed_pop_filtered(
      bus.get(), 120 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  return done != nullptr && GST_MESSAGE_TYPE(done) == GST_MESSAGE_EOS ? nullptr : "the stock chain did not play";
}

// Each iteration one play; the counter is the process's CPU time per second of audio.
template <class Play>
void measure(benchmark::State& state, Play play) {
  double cpu = 0.0;
  for (auto _ : state) {
    const double before = processCpuSeconds();
    if (const char* fault = play()) state.SkipWithError(fault);
    cpu += processCpuSeconds() - before;
  }
  state.counters[kCounter] = benchmark::Counter(cpu / kSeconds, benchmark::Counter::kAvgIterations);
}

struct Case {
  const char* name;
  void (*run)(benchmark::State&);
};

const Case kCases[] = {
    {"Playback/Harmonova/allEffectsPitch1.5",
     [](benchmark::State& s) { measure(s, [] { return playOurs(Tap::allEffectsPitch); }); }},
    {"Playback/StockChain/allEffectsPitch1.5", [](benchmark::State& s) { measure(s, playStock); }},
    {"Playback/Harmonova/effectsOff",
     [](benchmark::State& s) { measure(s, [] { return playOurs(Tap::effectsOff); }); }},
    {"Playback/Harmonova/passThrough", [](benchmark::State& s) { measure(s, [] { return playOurs(Tap::none); }); }},
};

}  // namespace

int main(int argc, char** argv) {
  // The first play in a process loads the plugins; neither side pays it in the figures.
  music();
  playStock();
  playOurs(Tap::allEffectsPitch);
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark(c.name, c.run)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CounterReporter reporter(kCounter);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto value = [&](const char* name) { return reporter.values[std::string(name) + "/process_time/real_time"]; };
  const double ours = value(kCases[0].name);
  const double stock = value(kCases[1].name);
  std::printf("\n60 s music-like MP3 through playbin to fakesink, one play per iteration;\n"
              "process CPU seconds per second of audio (%% of one core while playing in real time)\n");
  for (const Case& c : kCases) {
    if (value(c.name) > 0) std::printf("  %-42s %.4f s/s  (%.2f %%)\n", c.name, value(c.name), 100 * value(c.name));
  }
  if (ours > 0 && stock > 0) {
    std::printf("  all effects, pitch 1.5: ours / stock chain CPU = %.2f (below 1: ours costs less)\n", ours / stock);
  }
  return 0;
}
