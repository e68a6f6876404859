// The protocol checks of the fake taps, their factory, and the system player
// fake rendering through them.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/manual_loop.h"
#include "testing/fake_audio_processing_tap.h"
#include "testing/fake_audio_processing_tap_factory.h"
#include "testing/fake_system_player.h"

namespace harmonova::testing {
namespace {

// A client tap that halves its track in the caller's buffers (32-bit float
// planes) and counts its finalisations.
struct Halver {
  int finalized = 0;

  // The client pointer becomes the tap's storage, which is how finalize finds its Halver again.
  // The Halver must therefore outlive the tap.
  static void init(AudioProcessingTap*, void* clientInfo, void** storageOut) { *storageOut = clientInfo; }
  static void finalize(AudioProcessingTap* tap) { ++static_cast<Halver*>(tap->storage())->finalized; }
  static void prepare(AudioProcessingTap*, std::int64_t, const AudioStreamFormat*) {}
  static void unprepare(AudioProcessingTap*) {}
  static void process(AudioProcessingTap* tap, std::int64_t frames, std::uint32_t, AudioBufferList* buffers,
                      std::int64_t* framesOut, std::uint32_t* flagsOut) {
    // A failed read leaves no valid frames, so the count is forced to 0 and the loop below touches
    // no sample.
    if (tap->sourceAudio(frames, buffers, flagsOut, framesOut) != 0) *framesOut = 0;
    // One buffer holds one channel's plane, so each is scaled on its own over the frames actually
    // delivered, which may be fewer than asked for.
    for (std::uint32_t b = 0; b < buffers->bufferCount; ++b) {
      auto* samples = static_cast<float*>(buffers->buffers[b].data);
      for (std::int64_t f = 0; f < *framesOut; ++f) samples[f] *= 0.5f;
    }
  }

  AudioProcessingTapCallbacks callbacks() {
    return {kAudioProcessingTapCallbacksVersion0, this, init, finalize, prepare, unprepare, process};
  }
};

// Creates a tap that is expected to succeed and returns it with the one reference the caller must
// release or hand over. If the create fails, the test fails and the result is null.
AudioProcessingTap* make(AudioProcessingTapFactory& factory, Halver& client,
                         std::uint32_t flags = kAudioProcessingTapPostEffects) {
  AudioProcessingTap* tap = nullptr;
  EXPECT_EQ(factory.create(client.callbacks(), flags, &tap), 0);
  return tap;
}

// Multiplies in float before widening to double, the same arithmetic as Halver::process, so the
// tests can compare with exact equality.
std::vector<double> halved(const std::vector<float>& samples) {
  std::vector<double> out;
  for (float s : samples) out.push_back(s * 0.5f);
  return out;
}

TEST(FakeAudioProcessingTapFactory, CountsReferencesFailsTheChosenCreateAndKeepsTheRecords) {
  Halver client;
  FakeAudioProcessingTapFactory taps;
  // Numbers start at 0, so this refuses the second create. The third then succeeds and becomes tap
  // 1, not tap 2: three calls, two taps.
  taps.failCreate(1, -7);
  AudioProcessingTap* first = make(taps, client);
  AudioProcessingTap* refused = nullptr;
  EXPECT_EQ(taps.create(client.callbacks(), kAudioProcessingTapPostEffects, &refused), -7);
  AudioProcessingTap* second = make(taps, client, kAudioProcessingTapPreEffects);
  EXPECT_EQ(taps.createCalls(), 3u);
  ASSERT_EQ(taps.tapCount(), 2u);
  EXPECT_EQ(taps.find(second), &taps.tap(1));
  EXPECT_EQ(taps.tap(1).creationFlags(), kAudioProcessingTapPreEffects);

  // A new tap starts with one reference, so this makes two and the second release below finalises
  // it.
  first->retain();
  EXPECT_EQ(taps.tap(0).references(), 2);
  first->release();
  first->release();
  EXPECT_TRUE(taps.tap(0).finalized());
  EXPECT_EQ(client.finalized, 1);
  EXPECT_EQ(taps.liveTaps(), 1u);
  // The factory still owns the finalised record, so this surplus release reaches a live object
  // that can report it.
  EXPECT_NONFATAL_FAILURE(first->release(), "released more often");
  EXPECT_NONFATAL_FAILURE(taps.tap(0).process(1), "finalised tap");
  // Needed before the factory goes out of scope, or its destructor would add a failure of its own.
  second->release();

  AudioProcessingTapCallbacks incomplete = client.callbacks();
  incomplete.process = nullptr;
  AudioProcessingTap* none = nullptr;
  // The inner check passes, which leaves the factory's report as the single failure the outer
  // macro demands.
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(taps.create(incomplete, kAudioProcessingTapPostEffects, &none), -1),
                          "incomplete");
}

TEST(FakeAudioProcessingTapFactory, ATapOutlivingItsFactoryIsReportedAndStillFinalised) {
  Halver client;
  AudioProcessingTap* tap = nullptr;
  // The inner braces destroy the factory inside the macro, so the failure raised by its destructor
  // is the one caught. The pointer is declared outside to stay usable afterwards.
  EXPECT_NONFATAL_FAILURE(
      {
        FakeAudioProcessingTapFactory taps;
        tap = make(taps, client);
      },
      "never finalised");
  tap->release();  // LeakSanitizer and AddressSanitizer check that it goes now, and only now
  EXPECT_EQ(client.finalized, 1);
}

TEST(FakeAudioProcessingTap, ServesTheToneOrASetSourceWithTheStreamFlags) {
  Halver client;
  FakeAudioProcessingTapFactory taps;
  AudioProcessingTap* ref = make(taps, client);
  FakeAudioProcessingTap& tap = taps.tap(0);
  // Must come before prepare(), since it checks that processing an unprepared tap is reported.
  EXPECT_NONFATAL_FAILURE(tap.process(1), "ever prepared");
  tap.prepare(256, FakeAudioProcessingTap::planarFloat(44100, 2));

  FakeAudioProcessingTap::Cycle cycle = tap.process(150);
  EXPECT_EQ(cycle.frames, 150);
  EXPECT_EQ(cycle.flags, kAudioProcessingTapStartOfStream);
  EXPECT_EQ(tap.outputPlanes(), (std::vector<std::vector<double>>{halved(FakeAudioProcessingTap::tone(0, 150)),
                                                                   halved(FakeAudioProcessingTap::tone(0, 150))}));
  // A second cycle continues the stream without the start flag: 150 + 100 frames puts the source
  // at 250.
  EXPECT_EQ(tap.process(100).flags, 0u);
  EXPECT_EQ(tap.sourcePosition(), 250u);

  // A new source starts a new stream. It holds 3 frames and the cycle asks for 4, so the one cycle
  // carries both the start and the end flag and yields 3 frames. The values are powers of two, so
  // halving them is exact.
  tap.setSource({{0.5, -0.25, 1.0 / 16}});
  cycle = tap.process(4);
  EXPECT_EQ(cycle.frames, 3);
  EXPECT_EQ(cycle.flags, kAudioProcessingTapStartOfStream | kAudioProcessingTapEndOfStream);
  const std::vector<double> want = {0.25, -0.125, 1.0 / 32};
  EXPECT_EQ(tap.outputPlanes(), (std::vector<std::vector<double>>{want, want}));  // the last plane repeats

  // An empty list is enough here: the call is made outside a process callback and is expected to
  // be reported for that alone.
  AudioBufferList list{};
  std::uint32_t flags = 0;
  std::int64_t frames = 0;
  EXPECT_NONFATAL_FAILURE(ref->sourceAudio(1, &list, &flags, &frames), "outside process");
  ref->release();
}

class FakeSystemPlayerTaps : public ::testing::Test {
 protected:
  // Plays a current item of one track whose mix holds `tap`.
  void play(AudioProcessingTap* tap) {
    (void)player.makeItem(MediaSource::file("/music/a.mp3"));
    // Taken from the player's list to get the fake's own type, whose tracks and render position
    // the tests read.
    item = player.items().back();
    AudioMix mix;
    // The mix takes over the reference that make() returned, so the tests using play() don't
    // release the tap themselves.
    mix.inputs.push_back({item->audioTracks()[0], AudioProcessingTapRef::adopt(tap)});
    item->setAudioMix(std::move(mix));
    player.replaceCurrentItem(item);
    // Runs what is queued on the loop before playback is asked for.
    loop.runUntilIdle();
    player.play();
  }

  // Members are destroyed in reverse order, so the client and the loop outlast the player and the
  // item. A tap finalised during teardown still finds its Halver.
  Halver client;
  ManualLoop loop;
  FakeSystemPlayer player{loop};
  std::shared_ptr<FakePlayerItem> item;
};

TEST_F(FakeSystemPlayerTaps, RendersThroughTheTapOfTheTracksMix) {
  play(make(player.taps(), client));
  const FakeSystemPlayer::Audio audio = player.render(5000);  // two cycles
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_TRUE(player.taps().tap(0).prepared());
  // One unbroken tone is expected over both cycles, so a gap or a restart between them would show
  // as a mismatch.
  const std::vector<double> want = halved(FakeAudioProcessingTap::tone(0, 5000));
  EXPECT_EQ(std::vector<double>(audio[0][1].begin(), audio[0][1].end()), want);
  EXPECT_EQ(item->trackPosition(0), 5000u);
  // Replacing the mix with an empty one drops the last reference, and the tap is finalised before
  // the call returns.
  item->setAudioMix({});
  EXPECT_EQ(client.finalized, 1);
}

TEST_F(FakeSystemPlayerTaps, OnlyPostEffectsTapsOfItsOwnFactory) {
  FakeAudioProcessingTapFactory others;
  AudioProcessingTap* foreign = make(others, client);
  play(foreign);
  // Setting the foreign tap raised no failure in play(). The player reports it only when it
  // renders and finds that its own factory has no such tap.
  EXPECT_NONFATAL_FAILURE((void)player.render(10), "did not make");
  // Releases the foreign tap while its factory still exists. That factory is a local, so it is
  // destroyed before the fixture's item and would report a tap still held by the mix.
  item->setAudioMix({});

  AudioProcessingTap* preEffects = make(player.taps(), client, kAudioProcessingTapPreEffects);
  AudioMix mix;
  mix.inputs.push_back({item->audioTracks()[0], AudioProcessingTapRef::adopt(preEffects)});
  // Unlike a foreign tap, wrong creation flags are reported as soon as the mix is set, without
  // rendering.
  EXPECT_NONFATAL_FAILURE(item->setAudioMix(std::move(mix)), "not post-effects");
  item->setAudioMix({});
}

}  // namespace
}  // namespace harmonova::testing
