/*
 * Drives GStreamerSystemPlayer through real pipelines: generated tone files or local HTTPS
 * services feed it, and the tests judge it by the samples, timestamps and log lines that come out.
 * Most tests go through PlayerRig, which pairs a player with a capturing sink on one GLib loop;
 * callbacks arrive while that loop runs inside runUntil, so a test subscribes first, then waits,
 * then reads the capture. renderWithoutFilter supplies the reference signal for the comparisons of
 * level and of exact bits. HiddenFactory and NoAudioOutputs change GStreamer's registry, which the
 * whole process shares, and put it back when they go out of scope.
 */
#include "platform/linux/gstreamer/gstreamer_system_player.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DSP/dsp_core.h"
#include "platform/linux/glib/g_owned.h"
#include "platform/linux/glib/g_ref.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/gstreamer/gstreamer_audio_tap.h"
#include "platform/linux/gstreamer/gstreamer_init.h"
#include "platform/linux/gstreamer/gstreamer_tap_filter_element.h"
#include "platform/linux/gstreamer/gstreamer_varispeed_element.h"
#include "runtime/task.h"
#include "testing/connect_proxy.h"
#include "testing/https_test_service.h"
#include "testing/linux/audio_fixtures.h"
#include "testing/linux/engine_tap.h"
#include "testing/linux/glib_log_capture.h"
#include "testing/linux/sample_capture.h"
#include "testing/temporary_directory.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;
using testing::SampleCapture;
using testing::ToneFile;

// At kRate one period of this tone is exactly 100 frames.
constexpr double kTone = 441;
constexpr int kRate = 44100;
// One MP3 frame: the decoder's block.
constexpr double kBlockSeconds = 1152.0 / kRate;

// The middle half of a signal: away from the encoder's silent lead-in and tail.
std::vector<float> middleHalf(const std::vector<float>& samples) {
  // Integer division sets both ends: 220500 samples give the range from 55125 up to, but not
  // including, 165375. An empty input gives an empty result.
  return {samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 4),
          samples.begin() + static_cast<std::ptrdiff_t>(samples.size() * 3 / 4)};
}

// A player whose items render into `capture`, on the GLib loop.
struct PlayerRig {
  // The sink factory and the status callback both capture `this`, so a rig must stay at the
  // address where it was built.
  explicit PlayerRig(GStreamerPlayerOptions options = {}) {
    // Replaces a sink factory the caller put in the options; the other options, such as
    // certificates and a proxy, pass through.
    options.makeAudioSink = [this] { return capture.sink(); };
    player = std::make_unique<GStreamerSystemPlayer>(loop, std::move(options));
    // The callback carries no value, so the new status is read back from the player at the time of
    // the call.
    statusWatch = player->observeTimeControlStatus([this] { statuses.push_back(player->timeControlStatus()); });
  }

  // Makes the item current but does not start it. A later install on the same rig moves the end
  // watch to the new item, while `ends` and `statuses` keep what they gathered before.
  std::shared_ptr<PlayerItem> install(MediaSource source) {
    item = player->makeItem(std::move(source));
    player->replaceCurrentItem(item);
    endWatch = item->observeDidPlayToEnd([this] { ++ends; });
    return item;
  }
  // Waits for exactly this status. An item that fails while readyToPlay is awaited therefore uses
  // up the whole 20 s before this returns false.
  bool waitForStatus(PlayerItemStatus status) {
    return loop.runUntil([&] { return item->status() == status; }, 20s);
  }
  // Waits for two signals, because the item's end notice and the sink's end of stream are separate
  // events: with only the first, a test could read a capture that is still incomplete. `ends` is
  // not reset, so a rig is good for one playthrough.
  bool playToEnd() {
    player->play();
    return loop.runUntil([&] { return ends > 0 && capture.snapshot().endOfStream; }, 20s);
  }

  // The order of the members matters, as they are destroyed in reverse: first the subscriptions,
  // whose callbacks write to `ends` and `statuses`, then the item and the player, then the capture
  // their sink fills, and last the loop the player holds by reference.
  GLibMainLoop loop;
  SampleCapture capture;
  std::unique_ptr<GStreamerSystemPlayer> player;
  std::shared_ptr<PlayerItem> item;
  std::vector<TimeControlStatus> statuses;
  int ends = 0;
  Subscription statusWatch;
  Subscription endWatch;
};

TEST(GStreamerSystemPlayer, PlaysAnMp3ToItsEndAndThenPauses) {
  testing::TemporaryDirectory dir;
  const auto file = testing::writeToneFile(dir.path() / "tone.mp3", {.seconds = 5, .frequency = kTone});
  PlayerRig rig;
  rig.install(MediaSource::file(file));
  // Still unknown, since the loop has not run since the item was made.
  EXPECT_EQ(rig.item->status(), PlayerItemStatus::unknown);
  int statusCalls = 0;
  Subscription statusWatch = rig.item->observeStatus([&](PlayerItemStatus) { ++statusCalls; });
  ASSERT_TRUE(rig.waitForStatus(PlayerItemStatus::readyToPlay));
  EXPECT_GE(statusCalls, 1);
  // A constant bit rate file knows its length at once (the encoder adds a frame of padding).
  EXPECT_NEAR(rig.item->duration(), 5.0, 0.1);
  // Being ready does not start playback; that takes play().
  EXPECT_EQ(rig.player->timeControlStatus(), TimeControlStatus::paused);

  ASSERT_TRUE(rig.playToEnd());
  // The end notice can come before the player has changed its status, so the loop runs on until
  // the pause shows.
  ASSERT_TRUE(rig.loop.runUntil([&] { return rig.player->timeControlStatus() == TimeControlStatus::paused; }, 5s));
  EXPECT_EQ(rig.ends, 1);
  EXPECT_EQ(rig.player->rate(), 0);
  // The position stays at the end of the item after the pause; it does not go back to zero.
  EXPECT_NEAR(rig.player->currentTime(), rig.item->duration(), 1e-6);
  ASSERT_FALSE(rig.statuses.empty());
  EXPECT_EQ(rig.statuses.back(), TimeControlStatus::paused);
  // Asks only that playing occurred and that paused came last. The number of waiting statuses in
  // between depends on timing, so the exact sequence is not checked.
  EXPECT_NE(std::find(rig.statuses.begin(), rig.statuses.end(), TimeControlStatus::playing), rig.statuses.end());

  const SampleCapture::Snapshot out = rig.capture.snapshot();
  // The tolerance of 1 ms is about 44 frames at 44100 Hz: the whole item was rendered, padding
  // included.
  EXPECT_NEAR(out.frames() / static_cast<double>(out.rate), rig.item->duration(), 1e-3);
  EXPECT_NEAR(testing::toneFrequency(middleHalf(out.channel(0)), out.rate), kTone, 1.0);
}

// Zero tolerance on both sides asks for an accurate seek. The allowed error is one decoder block,
// 1152 / 44100 s or about 26 ms.
TEST(GStreamerSystemPlayer, AnExactSeekLandsWithinOneBlock) {
  testing::TemporaryDirectory dir;
  const auto file = testing::writeToneFile(dir.path() / "tone.mp3", {.seconds = 5});
  PlayerRig rig;
  rig.install(MediaSource::file(file));
  // Asked before the item is ready: kept, and reported as the position meanwhile.
  rig.player->seek(MediaTime::fromSeconds(2.5, 600), MediaTime::zero(), MediaTime::zero());
  // 2.5 s is 1500 units of 1/600 s, a whole number, so the time comes back without a rounding
  // error.
  EXPECT_DOUBLE_EQ(rig.player->currentTime(), 2.5);
  ASSERT_TRUE(rig.waitForStatus(PlayerItemStatus::readyToPlay));
  ASSERT_TRUE(rig.playToEnd());
  const SampleCapture::Snapshot out = rig.capture.snapshot();
  ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(out.firstPts));
  // The first timestamp shows where rendering began, and the frame count below shows that nothing
  // before that point was played: about 2.5 of the 5 seconds remain.
  EXPECT_NEAR(static_cast<double>(out.firstPts) / GST_SECOND, 2.5, kBlockSeconds);
  EXPECT_NEAR(out.frames() / static_cast<double>(out.rate), rig.item->duration() - 2.5, kBlockSeconds);
}

TEST(GStreamerSystemPlayer, ARateKeepsOrShiftsThePitchByItsAlgorithm) {
  testing::TemporaryDirectory dir;
  const auto file = testing::writeToneFile(dir.path() / "tone.mp3", {.seconds = 5, .frequency = kTone});
  struct Case {
    PitchAlgorithm algorithm;
    double frequency;
  };
  // At rate 1.5 the spectral algorithm keeps 441 Hz, while varispeed raises the pitch with the
  // speed to 661.5 Hz.
  for (const Case& c : {Case{PitchAlgorithm::spectral, kTone}, Case{PitchAlgorithm::varispeed, kTone * 1.5}}) {
    PlayerRig rig;
    rig.install(MediaSource::file(file));
    rig.item->setPitchAlgorithm(c.algorithm);
    ASSERT_TRUE(rig.waitForStatus(PlayerItemStatus::readyToPlay));
    // play() starts at the default rate, so this is set before playToEnd and setRate is not
    // needed.
    rig.player->setDefaultRate(1.5);
    ASSERT_TRUE(rig.playToEnd());
    const SampleCapture::Snapshot out = rig.capture.snapshot();
    // Either way 1.5 times as fast: two thirds of the frames.
    EXPECT_NEAR(out.frames() / static_cast<double>(out.rate), rig.item->duration() / 1.5, 0.05);
    // One percent is 4.4 Hz or 6.6 Hz here, far less than the 220.5 Hz between the two cases, so
    // one algorithm cannot pass for the other.
    EXPECT_NEAR(testing::toneFrequency(middleHalf(out.channel(0)), out.rate), c.frequency, c.frequency * 0.01)
        << (c.algorithm == PitchAlgorithm::spectral ? "spectral" : "varispeed");
  }
}

// What a plain playbin without our filter renders of `file`.
std::vector<float> renderWithoutFilter(const std::filesystem::path& file) {
  // Runs without a main loop: the bus is polled directly and blocks this thread until the end of
  // the stream, an error or 20 s.
  SampleCapture capture;
  const GRef<GstElement> playbin = GRef<GstElement>::adopt(gst_element_factory_make("playbin", nullptr));
  const GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
  g_object_set(playbin.get(), "uri", uri.get(), "flags", 0x2, "audio-sink", capture.sink(), nullptr);
  gst_element_set_state(playbin.get(), GST_STATE_PLAYING);
  const GRef<GstBus> bus = GRef<GstBus>::adopt(gst_element_get_bus(playbin.get()));
  const GOwned<GstMessage, gst_message_unref> done(gst_bus_timed_pop_filtered(
      bus.get(), 20 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  // A timeout leaves `done` null, so that is tested before the message type is read.
  EXPECT_TRUE(done != nullptr && GST_MESSAGE_TYPE(done.get()) == GST_MESSAGE_EOS);
  // An element has to be in the NULL state before its last reference goes. This also stops the
  // streaming threads before the capture they write to is destroyed.
  gst_element_set_state(playbin.get(), GST_STATE_NULL);
  return capture.snapshot().samples;
}

// The item is taken by value so that the coroutine's frame owns a reference while it is suspended;
// a reference parameter could dangle by the time it resumes.
Task<std::vector<std::shared_ptr<AudioTrack>>> tracksOf(std::shared_ptr<PlayerItem> item) {
  co_return co_await item->loadAudioTracks();
}

// Sums in double, so that adding up hundreds of thousands of small squares does not lose
// precision. Returns 0 for no samples instead of dividing by zero.
double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (float v : samples) sum += static_cast<double>(v) * v;
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// The effects engine through its tap in the item's audio mix: off, every
// rendered sample is the one a pipeline without our filter renders; on (a
// preamp of -6 dB), the samples change and lose half their level.
TEST(GStreamerSystemPlayer, TheAudioMixsTapRendersTheEffectsOrLeavesTheSamplesBitIdentical) {
  testing::TemporaryDirectory dir;
  const auto file = testing::writeToneFile(dir.path() / "tone.mp3", {.seconds = 5, .frequency = kTone});
  const std::vector<float> plain = renderWithoutFilter(file);
  ASSERT_FALSE(plain.empty());
  for (const bool enabled : {false, true}) {
    PlayerRig rig;
    rig.install(MediaSource::file(file));
    TaskHandle<std::vector<std::shared_ptr<AudioTrack>>> tracks = spawn(rig.loop, tracksOf(rig.item));
    // The mix below names a track of the item, so the tracks must have loaded first.
    ASSERT_TRUE(rig.loop.runUntil([&] { return tracks.done(); }, 20s));
    ASSERT_EQ(tracks.result().size(), 1u);

    HNDSPEngine* engine = HNDSPCreate();
    const float gains[5] = {0, 0, 0, 0, 0};
    ASSERT_EQ(HNDSPConfigurePitch(engine, enabled ? 1 : 0, gains, 5, enabled ? -6.0f : 0.0f, 0, 0, 0, 1.0f, 1), 1u);
    AudioProcessingTapRef tap = testing::engineTap(engine);
    ASSERT_TRUE(tap);
    rig.item->setAudioMix(AudioMix{{AudioMixInput{tracks.result()[0], std::move(tap)}}});
    ASSERT_TRUE(rig.playToEnd());
    // Read before the release below, which gives up the test's hold on the engine.
    const HNDSPMetrics metrics = HNDSPReadMetrics(engine);
    HNDSPRelease(engine);

    EXPECT_EQ(metrics.unavailableReason, 0u);
    EXPECT_GT(metrics.processedFrames, 0u);
    const std::vector<float> rendered = rig.capture.snapshot().samples;
    // Stops the test on a difference in length, because the memcmp below reads plain.size() floats
    // from both vectors.
    ASSERT_EQ(rendered.size(), plain.size()) << "effects " << enabled;
    if (!enabled) {
      // Compares bytes, which is stricter than comparing floats: 0.0 and -0.0 are equal as numbers
      // but would fail here.
      EXPECT_EQ(std::memcmp(rendered.data(), plain.data(), plain.size() * sizeof(float)), 0);
    } else {
      EXPECT_NE(rendered, plain);
      // -6 dB is a factor of 10^(-0.3), about 0.501, so the ratio may lie between roughly 0.48 and
      // 0.52.
      EXPECT_NEAR(rms(rendered) / rms(plain), std::pow(10.0, -6.0 / 20), 0.02);
    }
  }
}

TEST(GStreamerSystemPlayer, TheVolumeScalesWhatLeavesTheFilter) {
  testing::TemporaryDirectory dir;
  const auto file = testing::writeToneFile(dir.path() / "tone.mp3", {.seconds = 1, .frequency = kTone});
  const std::vector<float> plain = renderWithoutFilter(file);
  PlayerRig rig;
  // Set while the player has no item, so the test also covers the volume being carried over to an
  // item installed later.
  rig.player->setVolume(0.5f);
  rig.install(MediaSource::file(file));
  ASSERT_TRUE(rig.playToEnd());
  EXPECT_NEAR(rms(rig.capture.snapshot().samples) / rms(plain), 0.5, 0.01);
}

// In real time (a sink that waits for the clock): ticks come every interval
// of playback, the position advances between them.
TEST(GStreamerSystemPlayer, PeriodicTicksFollowPlayback) {
  testing::TemporaryDirectory dir;
  const auto file = testing::writeToneFile(dir.path() / "tone.mp3", {.seconds = 0.6});
  GLibMainLoop loop;
  GStreamerSystemPlayer player(loop, {.makeAudioSink = [] {
                                 GstElement* sink = gst_element_factory_make("fakesink", nullptr);
                                 // Without sync a fakesink takes buffers as fast as they are
                                 // decoded, and the 0.6 s would pass too quickly for ticks to be
                                 // counted.
                                 g_object_set(sink, "sync", TRUE, nullptr);
                                 return sink;
                               }});
  std::vector<double> times;
  // Registered before there is an item: an observer belongs to the player, not to the item. The
  // callback refers to `player` and `times`, both declared earlier and so destroyed after the
  // subscription.
  Subscription ticks = player.addPeriodicTimeObserver(MediaTime::fromSeconds(0.05, 600),
                                                      [&] { times.push_back(player.currentTime()); });
  std::shared_ptr<PlayerItem> item = player.makeItem(MediaSource::file(file));
  player.replaceCurrentItem(item);
  bool ended = false;
  Subscription end = item->observeDidPlayToEnd([&] { ended = true; });
  player.play();
  ASSERT_TRUE(loop.runUntil([&] { return ended; }, 10s));
  // About 12 ticks of 50 ms in 0.6 s, and one at each change of status.
  EXPECT_GE(times.size(), 8u);
  // Equal neighbours are allowed, since a tick at a change of status can report the same position
  // as the one before it.
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1]) << i;
  EXPECT_GT(times.back(), 0.3);
  // After the reset the item is played again from the start. Four intervals of 50 ms fit in the
  // 200 ms wait, so an observer still registered would show up; here the timeout is the expected
  // result.
  ticks.reset();
  const std::size_t seen = times.size();
  player.seek(MediaTime::zero(), MediaTime::zero(), MediaTime::zero());
  player.play();
  EXPECT_FALSE(loop.runUntil([&] { return times.size() > seen; }, 200ms));
}

TEST(GStreamerSystemPlayer, PlaysHttpsTrustingOnlyTheGivenAuthority) {
  testing::TemporaryDirectory dir;
  const auto file = testing::writeToneFile(dir.path() / "tone.mp3", {.seconds = 5});
  const std::string tone = dir.read(file);
  // Sets up the reply and returns the URL with the service's own port, which differs from one
  // service to the next.
  auto serve = [&tone](testing::HttpsTestService& service) {
    service.on("/audio/tone.mp3", testing::TestReply::bytes(tone, "audio/mpeg"));
    return "https://localhost:" + std::to_string(service.port()) + "/audio/tone.mp3";
  };
  // The system's authorities do not include the test's, and another authority
  // is not it. Each attempt meets a server of its own: GLib's TLS resumes a
  // session it verified before without checking again.
  testing::HttpsTestService other(testing::HttpsTestService::Options{"localhost"});
  // The empty optional leaves the player with the system's authorities; the second value names an
  // authority that did not sign this service's certificate.
  for (const std::optional<std::filesystem::path>& trusted :
       {std::optional<std::filesystem::path>(), std::optional(other.caFile())}) {
    testing::HttpsTestService service(testing::HttpsTestService::Options{"localhost"});
    PlayerRig rig(GStreamerPlayerOptions{.trustedCertificates = trusted});
    rig.install(MediaSource::https(serve(service)));
    EXPECT_TRUE(rig.waitForStatus(PlayerItemStatus::failed));
  }
  // The same reply with the right authority does play, which ties the failures above to trust and
  // not to the service or the file.
  testing::HttpsTestService service(testing::HttpsTestService::Options{"localhost"});
  PlayerRig rig(GStreamerPlayerOptions{.trustedCertificates = service.caFile()});
  rig.install(MediaSource::https(serve(service)));
  ASSERT_TRUE(rig.waitForStatus(PlayerItemStatus::readyToPlay));
  ASSERT_TRUE(rig.playToEnd());
  EXPECT_NEAR(rig.capture.snapshot().frames() / static_cast<double>(kRate), 5.0, 0.1);
}

// The demo's route to its local service: a host that resolves nowhere, reached
// through the given proxy, trusting that service's own certificate alone. A
// seek there is a request for a byte range.
TEST(GStreamerSystemPlayer, PlaysAndSeeksHttpsThroughTheGivenProxy) {
  testing::TemporaryDirectory dir;
  const auto file = testing::writeToneFile(dir.path() / "tone.mp3", {.seconds = 5});
  // The .example domain is reserved and has no public hosts, so a successful load shows that the
  // name was left to the proxy.
  const std::string host = "music.harmonova.example";
  testing::HttpsTestService service(testing::HttpsTestService::Options{host});
  service.on("/audio/tone.mp3", testing::TestReply::bytes(dir.read(file), "audio/mpeg"));
  // The proxy maps the host's port 443, the default for https, to the local service's real port,
  // so the URL below needs no port.
  testing::ConnectProxy proxy({{host + ":443", service.port()}});
  PlayerRig rig(GStreamerPlayerOptions{.trustedCertificates = service.certificateFile(), .proxyUrl = proxy.url()});
  rig.install(MediaSource::https("https://" + host + "/audio/tone.mp3"));
  ASSERT_TRUE(rig.waitForStatus(PlayerItemStatus::readyToPlay));
  rig.player->seek(MediaTime::fromSeconds(3, 600), MediaTime::zero(), MediaTime::zero());
  ASSERT_TRUE(rig.playToEnd());
  const SampleCapture::Snapshot out = rig.capture.snapshot();
  // Http seeks of an mp3 land within about a second.
  EXPECT_NEAR(out.frames() / static_cast<double>(out.rate), 2.0, 1.0);
  const std::vector<testing::TestRequest> requests = service.requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const testing::TestRequest& r) {
    const std::optional<std::string> range = r.header("Range");
    // A range from byte 0 can be sent without a seek, so only a request for a different range
    // counts as proof of one.
    return range && *range != "bytes=0-";
  }));
}

TEST(GStreamerSystemPlayer, AMissingFileOrAnErrorInTheStreamFailsTheItem) {
  testing::TemporaryDirectory dir;
  {
    PlayerRig rig;
    rig.install(MediaSource::file(dir.path() / "missing.mp3"));
    ASSERT_TRUE(rig.waitForStatus(PlayerItemStatus::failed));
    // play() on a failed item must not leave the player waiting for data that will not come.
    rig.player->play();
    EXPECT_EQ(rig.player->timeControlStatus(), TimeControlStatus::paused);
  }
  // A stream that breaks off after it started playing: the service stalls
  // half-way, then goes away.
  const auto file = testing::writeToneFile(dir.path() / "tone.mp3", {.seconds = 5});
  // Held by pointer so that the test can destroy the service while the item is playing.
  auto service = std::make_unique<testing::HttpsTestService>(testing::HttpsTestService::Options{"localhost"});
  testing::TestReply stalling = testing::TestReply::bytes(dir.read(file), "audio/mpeg");
  stalling.stallAfter = 40000;  // of about 80000
  service->on("/audio/tone.mp3", stalling);
  PlayerRig rig(GStreamerPlayerOptions{.trustedCertificates = service->caFile()});
  rig.install(MediaSource::https("https://localhost:" + std::to_string(service->port()) + "/audio/tone.mp3"));
  ASSERT_TRUE(rig.waitForStatus(PlayerItemStatus::readyToPlay));
  rig.player->play();
  // Takes the server away while about half of the reply is still owed, so the item cannot reach
  // its real end.
  service.reset();
  EXPECT_TRUE(rig.waitForStatus(PlayerItemStatus::failed));
  EXPECT_EQ(rig.player->timeControlStatus(), TimeControlStatus::paused);
  // A stream that breaks off is a failure and must not be reported as played to the end.
  EXPECT_EQ(rig.ends, 0);
}

// An element factory out of this process's registry while it lives, as on a
// system without the plugin.
class HiddenFactory {
 public:
  // Looking the feature up yields a reference of our own, which keeps the factory alive once the
  // registry has dropped it; the destructor needs it to put the factory back. An unknown name is
  // recorded as a test failure, and both steps are then skipped.
  explicit HiddenFactory(const char* name) {
    ensureGStreamer();
    feature_ =
        GRef<GstPluginFeature>::adopt(gst_registry_find_feature(gst_registry_get(), name, GST_TYPE_ELEMENT_FACTORY));
    EXPECT_TRUE(feature_) << name;
    if (feature_) gst_registry_remove_feature(gst_registry_get(), feature_.get());
  }
  ~HiddenFactory() {
    if (feature_) gst_registry_add_feature(gst_registry_get(), feature_.get());
  }
  // A copy would put the same factory back twice.
  HiddenFactory(const HiddenFactory&) = delete;
  HiddenFactory& operator=(const HiddenFactory&) = delete;

 private:
  GRef<GstPluginFeature> feature_;
};

TEST(GStreamerSystemPlayer, AnItemWhosePipelineCannotBeBuiltFailsAndSaysWhy) {
  testing::TemporaryDirectory dir;
  const auto file = testing::writeToneFile(dir.path() / "tone.mp3", {.seconds = 1});
  for (const char* missing : {"playbin", "scaletempo", kTapFilterElementName, kVarispeedElementName}) {
    testing::GLibLogCapture log;
    // Declared before the rig, so the factory stays hidden until the rig and its item are gone,
    // and returns before the next name is tried.
    const HiddenFactory hidden(missing);
    PlayerRig rig;
    ASSERT_NO_THROW(rig.install(MediaSource::file(file))) << missing;
    // The failure is known as soon as the item is made, before the loop has run.
    EXPECT_EQ(rig.item->status(), PlayerItemStatus::failed) << missing;
    PlayerItemStatus reported = PlayerItemStatus::unknown;
    // Subscribed after the item has failed: the observer must still be told, through the loop, or
    // a client that subscribes late would wait forever.
    Subscription watch = rig.item->observeStatus([&](PlayerItemStatus status) { reported = status; });
    ASSERT_TRUE(rig.loop.runUntil([&] { return reported == PlayerItemStatus::failed; }, 5s)) << missing;
    // Everything the player does with it is a no-op.
    rig.item->setPitchAlgorithm(PitchAlgorithm::varispeed);
    rig.item->setAudioMix(AudioMix{});
    rig.player->setVolume(0.5f);
    rig.player->seek(MediaTime::fromSeconds(0.5, 600), MediaTime::zero(), MediaTime::zero());
    rig.player->play();
    EXPECT_EQ(rig.player->timeControlStatus(), TimeControlStatus::paused) << missing;
    EXPECT_TRUE(log.contains(missing)) << log.text();
  }
}

// A file that is gone and a reply of 404: GStreamer's own error and debug
// text, on the item's line; a URL's query (a signed URL's token) never.
TEST(GStreamerSystemPlayer, WhyAnItemFailedGoesToTheLogWithoutTheQueryOfItsUrl) {
  testing::TemporaryDirectory dir;
  {
    testing::GLibLogCapture log;
    PlayerRig rig;
    rig.install(MediaSource::file(dir.path() / "missing.mp3"));
    ASSERT_TRUE(rig.waitForStatus(PlayerItemStatus::failed));
    const std::vector<testing::GLibLogCapture::Line> records = log.lines();
    const auto error = std::find_if(records.begin(), records.end(), [](const testing::GLibLogCapture::Line& r) {
      return r.text.find("cannot play: ") != std::string::npos;
    });
    // Has to stop the test, as the lines below dereference the iterator.
    ASSERT_NE(error, records.end()) << log.text();
    // The mask strips GLib's flag bits, such as the one for fatal messages, and leaves the bare
    // level.
    EXPECT_EQ(error->level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_INFO);
    EXPECT_NE(error->text.find("Resource not found"), std::string::npos) << error->text;
    EXPECT_NE(error->text.find("gstfilesrc.c"), std::string::npos) << error->text;  // the debug text
    EXPECT_NE(error->text.find((dir.path() / "missing.mp3").string()), std::string::npos) << error->text;
  }
  testing::HttpsTestService service(testing::HttpsTestService::Options{"localhost"});
  service.on("/audio/gone.mp3", testing::TestReply::json(404, "{}"));
  testing::GLibLogCapture log;
  PlayerRig rig(GStreamerPlayerOptions{.trustedCertificates = service.caFile()});
  const std::string place = "https://localhost:" + std::to_string(service.port()) + "/audio/gone.mp3";
  // The query and the fragment are added only here, so `place` is the part of the URL the log is
  // expected to show.
  rig.install(MediaSource::https(place + "?token=SIGNED-SECRET#part"));
  ASSERT_TRUE(rig.waitForStatus(PlayerItemStatus::failed));
  EXPECT_TRUE(log.contains("cannot play: ")) << log.text();
  EXPECT_TRUE(log.contains("Not Found")) << log.text();
  EXPECT_TRUE(log.contains(place)) << log.text();
  EXPECT_FALSE(log.contains("SIGNED-SECRET")) << log.text();
}

// Every audio output out of autoaudiosink's reach while it lives (rank none),
// as on a machine without an audio device.
class NoAudioOutputs {
 public:
  // Lowers ranks instead of removing factories: autoaudiosink chooses among sinks by rank and
  // passes over those with none.
  NoAudioOutputs() {
    ensureGStreamer();
    const GOwned<GList, gst_plugin_feature_list_free> factories(
        gst_registry_get_feature_list(gst_registry_get(), GST_TYPE_ELEMENT_FACTORY));
    for (GList* at = factories.get(); at != nullptr; at = at->next) {
      auto* factory = static_cast<GstElementFactory*>(at->data);
      const std::string klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
      // Both words must occur in the class: "Sink/Audio" is lowered, while "Source/Audio" and
      // "Sink/Video" are left alone.
      if (klass.find("Sink") == std::string::npos || klass.find("Audio") == std::string::npos) continue;
      GstPluginFeature* feature = GST_PLUGIN_FEATURE(factory);
      // Saves the old rank before the next line overwrites it, and takes a reference of its own
      // because the list gives up its references when it is freed.
      lowered_.emplace_back(GRef<GstPluginFeature>::retain(feature), gst_plugin_feature_get_rank(feature));
      gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
    }
  }
  ~NoAudioOutputs() {
    for (auto& [feature, rank] : lowered_) gst_plugin_feature_set_rank(feature.get(), rank);
  }
  // A copy would restore the ranks as soon as it was destroyed, while the original is still meant
  // to hold them down.
  NoAudioOutputs(const NoAudioOutputs&) = delete;
  NoAudioOutputs& operator=(const NoAudioOutputs&) = delete;

 private:
  std::vector<std::pair<GRef<GstPluginFeature>, guint>> lowered_;
};

TEST(GStreamerSystemPlayer, AnOutputThatFallsBackToAFakeSinkIsLogged) {
  testing::TemporaryDirectory dir;
  const auto file = testing::writeToneFile(dir.path() / "tone.mp3", {.seconds = 1});
  // Must come before the item is made, since the ranks count at the moment an output is chosen.
  const NoAudioOutputs noDevice;
  testing::GLibLogCapture log;
  GLibMainLoop loop;
  // Default options, without a sink factory, so the choice of the output is left to the player's
  // own code.
  GStreamerSystemPlayer player(loop);
  std::shared_ptr<PlayerItem> item = player.makeItem(MediaSource::file(file));
  // The item gets ready without being made current or played: preparation begins with makeItem.
  ASSERT_TRUE(loop.runUntil([&] { return item->status() == PlayerItemStatus::readyToPlay; }, 20s));
  EXPECT_TRUE(log.contains("no audio device opens, it plays to a fake sink")) << log.text();
}

}  // namespace
}  // namespace harmonova
