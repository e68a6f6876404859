/*
 * Plays short generated MP3 tones through a GStreamerSystemPlayer and checks the audio that comes
 * out together with the statuses, times and errors it reports. PlayerRig replaces the audio sink
 * with a capture, and its waits run the GLib loop until a condition holds or a time limit passes.
 * Tests install a source, wait for the item to become ready or fail, and then mostly play to the
 * end and measure the captured frames. The HTTPS tests serve the same kind of file from a local
 * server.
 */
#include "platform/linux/gstreamer_system_player.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/glib_main_loop.h"
#include "testing/https_test_service.h"
#include "testing/linux/audio_fixtures.h"
#include "testing/linux/sample_capture.h"
#include "testing/temporary_directory.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;
using testing::SampleCapture;
using testing::ToneFile;

// At 44100 Hz one period of this tone is exactly 100 samples.
constexpr double kTone = 441;
constexpr int kRate = 44100;
// One MP3 frame: the decoder's block.
constexpr double kBlockSeconds = 1152.0 / kRate;

// The middle half of a signal: away from the encoder's silent lead-in and tail.
std::vector<float> middleHalf(const std::vector<float>& samples) {
  // For 220500 samples this keeps 55125 up to, but not including, 165375.
  return {samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 4),
          samples.begin() + static_cast<std::ptrdiff_t>(samples.size() * 3 / 4)};
}

// A player whose items render into `capture`, on the GLib loop.
struct PlayerRig {
  // The sink factory captures this, so a rig must stay where it was built. It also overrides any
  // makeAudioSink in the options passed in.
  explicit PlayerRig(GStreamerPlayerOptions options = {}) {
    options.makeAudioSink = [this] { return capture.sink(); };
    player = std::make_unique<GStreamerSystemPlayer>(loop, std::move(options));
    statusWatch = player->observeTimeControlStatus([this] { statuses.push_back(player->timeControlStatus()); });
  }

  std::shared_ptr<PlayerItem> install(MediaSource source) {
    item = player->makeItem(std::move(source));
    player->replaceCurrentItem(item);
    endWatch = item->observeDidPlayToEnd([this] { ++ends; });
    return item;
  }
  // Only the wanted status ends the wait early: an item that fails while readyToPlay is awaited
  // uses up the whole 20 s.
  bool waitForStatus(PlayerItemStatus status) {
    return loop.runUntil([&] { return item->status() == status; }, 20s);
  }
  // Waits for both the item's end notification and the end of stream at the sink, so that a
  // snapshot taken afterwards holds the complete output.
  bool playToEnd() {
    player->play();
    return loop.runUntil([&] { return ends > 0 && capture.snapshot().endOfStream; }, 20s);
  }

  // The order matters for destruction, which runs from the bottom up: the subscriptions go first,
  // then the player, and the capture and loop it uses outlive it.
  GLibMainLoop loop;
  SampleCapture capture;
  std::unique_ptr<GStreamerSystemPlayer> player;
  std::shared_ptr<PlayerItem> item;
  std::vector<TimeControlStatus> statuses;
  // Counts over the rig's whole life; install() does not reset it.
  int ends = 0;
  Subscription statusWatch;
  Subscription endWatch;
};

TEST(GStreamerSystemPlayer, PlaysAnMp3ToItsEndAndThenPauses) {
  TemporaryDirectory dir;
  const auto file = testing::writeToneFile(dir.path() / "tone.mp3", {.seconds = 5, .frequency = kTone});
  PlayerRig rig;
  rig.install(MediaSource::file(file));
  // The loop has not run since the item was installed, so no result can have been reported yet.
  EXPECT_EQ(rig.item->status(), PlayerItemStatus::unknown);
  int statusCalls = 0;
  Subscription statusWatch = rig.item->observeStatus([&] { ++statusCalls; });
  ASSERT_TRUE(rig.waitForStatus(PlayerItemStatus::readyToPlay));
  EXPECT_GE(statusCalls, 1);
  // A constant bit rate file knows its length at once (the encoder adds a frame of padding).
  EXPECT_NEAR(rig.item->duration(), 5.0, 0.1);
  EXPECT_EQ(rig.player->timeControlStatus(), TimeControlStatus::paused);

  ASSERT_TRUE(rig.playToEnd());
  // Waited for separately, because playToEnd() does not look at the player's status.
  ASSERT_TRUE(rig.loop.runUntil([&] { return rig.player->timeControlStatus() == TimeControlStatus::paused; }, 5s));
  EXPECT_EQ(rig.ends, 1);
  EXPECT_EQ(rig.player->rate(), 0);
  EXPECT_NEAR(rig.player->currentTime(), rig.item->duration(), 1e-6);
  // The recorded history proves that the player really was playing in between; the final status
  // alone would also fit a player that never started.
  ASSERT_FALSE(rig.statuses.empty());
  EXPECT_EQ(rig.statuses.back(), TimeControlStatus::paused);
  EXPECT_NE(std::find(rig.statuses.begin(), rig.statuses.end(), TimeControlStatus::playing), rig.statuses.end());

  const SampleCapture::Snapshot out = rig.capture.snapshot();
  // Compared with the reported duration, not with 5 s, so the encoder's padding does not count as
  // an error and the tolerance can be 1 ms.
  EXPECT_NEAR(out.frames() / static_cast<double>(out.rate), rig.item->duration(), 1e-3);
  EXPECT_NEAR(testing::toneFrequency(middleHalf(out.channel(0)), out.rate), kTone, 1.0);
}

TEST(GStreamerSystemPlayer, AnExactSeekLandsWithinOneBlock) {
  TemporaryDirectory dir;
  const auto file = testing::writeToneFile(dir.path() / "tone.mp3", {.seconds = 5});
  PlayerRig rig;
  rig.install(MediaSource::file(file));
  // Asked before the item is ready: kept, and reported as the position meanwhile.
  rig.player->seek(MediaTime::fromSeconds(2.5, 600), MediaTime::zero(), MediaTime::zero());
  // The loop has not run yet, so this value can only come from the pending seek.
  EXPECT_DOUBLE_EQ(rig.player->currentTime(), 2.5);
  ASSERT_TRUE(rig.waitForStatus(PlayerItemStatus::readyToPlay));
  ASSERT_TRUE(rig.playToEnd());
  const SampleCapture::Snapshot out = rig.capture.snapshot();
  // An invalid time is the largest 64-bit value, and would turn into a meaningless number of
  // seconds below.
  ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(out.firstPts));
  // One block is 1152 / 44100, about 0.026 s, so the first captured buffer must start between
  // about 2.474 s and 2.526 s.
  EXPECT_NEAR(static_cast<double>(out.firstPts) / GST_SECOND, 2.5, kBlockSeconds);
  EXPECT_NEAR(out.frames() / static_cast<double>(out.rate), rig.item->duration() - 2.5, kBlockSeconds);
}

TEST(GStreamerSystemPlayer, ARateKeepsOrShiftsThePitchByItsAlgorithm) {
  TemporaryDirectory dir;
  const auto file = testing::writeToneFile(dir.path() / "tone.mp3", {.seconds = 5, .frequency = kTone});
  struct Case {
    PitchAlgorithm algorithm;
    double frequency;
  };
  // Spectral must stay at 441 Hz and varispeed must rise to 661.5 Hz. The 1% tolerance, at most
  // about 6.6 Hz, cannot confuse the two.
  for (const Case& c : {Case{PitchAlgorithm::spectral, kTone}, Case{PitchAlgorithm::varispeed, kTone * 1.5}}) {
    PlayerRig rig;
    rig.install(MediaSource::file(file));
    rig.item->setPitchAlgorithm(c.algorithm);
    ASSERT_TRUE(rig.waitForStatus(PlayerItemStatus::readyToPlay));
    // play() takes no rate, so the default rate has to be set before playToEnd() calls it.
    rig.player->setDefaultRate(1.5);
    ASSERT_TRUE(rig.playToEnd());
    const SampleCapture::Snapshot out = rig.capture.snapshot();
    // Either way 1.5 times as fast: two thirds of the frames.
    EXPECT_NEAR(out.frames() / static_cast<double>(out.rate), rig.item->duration() / 1.5, 0.05);
    EXPECT_NEAR(testing::toneFrequency(middleHalf(out.channel(0)), out.rate), c.frequency, c.frequency * 0.01)
        << (c.algorithm == PitchAlgorithm::spectral ? "spectral" : "varispeed");
  }
}

TEST(GStreamerSystemPlayer, PlaysHttpsTrustingOnlyTheGivenAuthority) {
  TemporaryDirectory dir;
  const auto file = testing::writeToneFile(dir.path() / "tone.mp3", {.seconds = 5});
  const std::string tone = dir.read(file);
  auto serve = [&tone](HttpsTestService& service) {
    // The handler gets the file's bytes from memory; the returned address carries the port of the
    // service passed in, so each service needs its own call.
    service.on("/audio/tone.mp3", TestReply::bytes(tone, "audio/mpeg"));
    return "https://localhost:" + std::to_string(service.port()) + "/audio/tone.mp3";
  };
  // The system's authorities do not include the test's, and another authority
  // is not it. Each attempt meets a server of its own: GLib's TLS resumes a
  // session it verified before without checking again.
  HttpsTestService other(HttpsTestService::Options{"localhost"});
  // The first pass gives no authority and the second one gives the wrong one; both must fail the
  // item before anything is played.
  for (const std::optional<std::filesystem::path>& trusted :
       {std::optional<std::filesystem::path>(), std::optional(other.caFile())}) {
    HttpsTestService service(HttpsTestService::Options{"localhost"});
    PlayerRig rig(GStreamerPlayerOptions{.trustedCertificates = trusted});
    rig.install(MediaSource::https(serve(service)));
    EXPECT_TRUE(rig.waitForStatus(PlayerItemStatus::failed));
  }
  HttpsTestService service(HttpsTestService::Options{"localhost"});
  PlayerRig rig(GStreamerPlayerOptions{.trustedCertificates = service.caFile()});
  rig.install(MediaSource::https(serve(service)));
  // The same file and host name now succeed, which shows that the failures above came from the
  // certificate check and not from the service.
  ASSERT_TRUE(rig.waitForStatus(PlayerItemStatus::readyToPlay));
  ASSERT_TRUE(rig.playToEnd());
  EXPECT_NEAR(rig.capture.snapshot().frames() / static_cast<double>(kRate), 5.0, 0.1);
}

TEST(GStreamerSystemPlayer, AMissingFileOrAnErrorInTheStreamFailsTheItem) {
  TemporaryDirectory dir;
  {
    PlayerRig rig;
    rig.install(MediaSource::file(dir.path() / "missing.mp3"));
    ASSERT_TRUE(rig.waitForStatus(PlayerItemStatus::failed));
    // Playing a failed item must not leave the player waiting or playing.
    rig.player->play();
    EXPECT_EQ(rig.player->timeControlStatus(), TimeControlStatus::paused);
  }
  // A stream that breaks off after it started playing: the service stalls
  // half-way, then goes away.
  const auto file = testing::writeToneFile(dir.path() / "tone.mp3", {.seconds = 5});
  auto service = std::make_unique<HttpsTestService>(HttpsTestService::Options{"localhost"});
  TestReply stalling = TestReply::bytes(dir.read(file), "audio/mpeg");
  // About 80000 bytes for 5 s is 16000 bytes a second, so the part sent holds about 2.5 s: enough
  // to become ready, but not to reach the end.
  stalling.stallAfter = 40000;  // of about 80000
  service->on("/audio/tone.mp3", stalling);
  PlayerRig rig(GStreamerPlayerOptions{.trustedCertificates = service->caFile()});
  rig.install(MediaSource::https("https://localhost:" + std::to_string(service->port()) + "/audio/tone.mp3"));
  ASSERT_TRUE(rig.waitForStatus(PlayerItemStatus::readyToPlay));
  rig.player->play();
  // Destroyed only after the item was ready, so the failure comes from the running stream and not
  // from opening it.
  service.reset();
  EXPECT_TRUE(rig.waitForStatus(PlayerItemStatus::failed));
  EXPECT_EQ(rig.player->timeControlStatus(), TimeControlStatus::paused);
  // A broken stream must not be reported as having played to its end.
  EXPECT_EQ(rig.ends, 0);
}

}  // namespace
}  // namespace harmonova
