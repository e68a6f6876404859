/*
 * Tests the effects controller against fake defaults, taps and player items, in three layers.
 * Plain tests send page requests straight to configure() and check the revision, serial, settings
 * and stored writes. The first fixture adds items with tracks, so that attaching, failing and
 * dropping engines can be followed through the taps' reference counts. The second drives a
 * generated sine through the engines and compares the reported status with the audio that comes
 * out. Tests with audio follow one order: attach, prepare the tap, process, then read the status.
 * Taps are numbered in the order they were created, across all items of a test.
 */
#include "effects/native_audio_effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/user_error.h"
#include "runtime/manual_loop.h"
#include "testing/fake_audio_processing_tap.h"
#include "testing/fake_audio_processing_tap_factory.h"
#include "testing/fake_system_player.h"
#include "testing/fake_user_defaults.h"
#include "testing/user_error_text.h"

namespace harmonova {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the settings type's own
// namespace and outside the unnamed one. A failed comparison then prints the stored form instead
// of raw bytes.
inline void PrintTo(const AudioEffectsSettings& settings, std::ostream* out) { *out << settings.storedData(); }

namespace {

using testing::FakeAudioProcessingTap;
using testing::FakeAudioProcessingTapFactory;
using testing::FakePlayerItem;
using testing::FakeSystemPlayer;
using testing::FakeUserDefaults;
using testing::userErrorText;

// This value is also written out as "clientId" in the JSON of StatusReportsWhatTheEngineMeasures;
// change both together.
constexpr std::string_view kClientA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kClientB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// The exact text the status carries as "error" after markUnavailable(); the tests compare it
// whole.
constexpr std::string_view kUnavailable = "Для этого источника эффекты недоступны. Исходный звук сохранён.";

// Key order carries no meaning in the status: compare as unordered objects.
nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

// Items of a fake system player, each with its own audio tracks.
class Items {
 public:
  std::shared_ptr<FakePlayerItem> make(std::size_t tracks) {
    // The script comes first because makeItem() builds the item from it. The item is then taken
    // from the end of the player's list, as the call's own result is discarded.
    player_.setItemScript({.audioTracks = tracks});
    (void)player_.makeItem(MediaSource::https("https://harmonova.example/music/audio/1/0123456789abcdef01234567.mp3"));
    return player_.items().back();
  }

 private:
  // Declared before the player, whose initializer takes the loop; members are built in declaration
  // order.
  ManualLoop loop_;
  FakeSystemPlayer player_{loop_};
};

// The tracks as the item's load hands them out.
std::vector<std::shared_ptr<AudioTrack>> tracksOf(const FakePlayerItem& item) {
  // Copies the shared pointers, so the vector shares ownership of the tracks and the mix inputs
  // can be compared with them by pointer.
  return {item.audioTracks().begin(), item.audioTracks().end()};
}

// Page requests of each schema.
Json schema1(bool enabled, double preampDb = 0) {
  // Three keys, the smallest accepted request. The schema is never sent as a number: the set of
  // keys decides it.
  return {{"enabled", enabled}, {"gains", {0, 0, 0, 0, 0}}, {"preampDb", preampDb}};
}
Json schema2(bool enabled, double reverb) {
  // Builds on schema 1, so the three added keys are what turns it into schema 2.
  Json config = schema1(enabled);
  config["reverb"] = reverb;
  config["echo"] = 0;
  config["normalization"] = false;
  return config;
}
Json schema3(bool enabled, double pitch) {
  // Reverb is 0 here, so that pitch is the one audible setting besides `enabled`. The result has
  // all seven keys.
  Json config = schema2(enabled, 0);
  config["pitch"] = pitch;
  return config;
}

// value() throws on a config that does not validate, so a mistake in a test's own input fails the
// test instead of being compared as defaults.
AudioEffectsSettings settingsOf(const Json& config) { return AudioEffectsSettings::fromObject(config).value(); }

TEST(NativeAudioEffects, RevisionsCountPerClient) {
  FakeUserDefaults defaults;
  FakeAudioProcessingTapFactory taps;
  NativeAudioEffects effects(defaults, taps);
  const Json on = schema1(true);
  const Json off = schema1(false, -1);
  Json tooMany = on;
  // An otherwise valid config with a fourth key, to show that an unknown key refuses the whole
  // request.
  tooMany["revision"] = 2;
  struct Step {
    const char* what;
    std::string_view client;
    std::int64_t revision;
    // A reference, so the configs must be locals that outlive the table.
    const Json& config;
    bool accepted;
    std::int64_t revisionAfter;
    std::uint32_t serialAfter;
  };
  // The steps share one controller, so their order matters. Client B returns at revision 1 after
  // having used 2^53 - 1 and is accepted, because only the last accepted client's revision is
  // remembered. The serial goes 1, 2, 3, 4, once for each change of settings; repeating `off` at
  // revisions 5 and 6 leaves it at 3. The last step has a newer revision, so its config alone can
  // be the reason for the refusal.
  const Step kSteps[] = {
      {"revision 0", kClientA, 0, on, false, 0, 1},
      {"a negative revision", kClientA, -1, on, false, 0, 1},
      {"revision 2^53", kClientA, 9007199254740992, on, false, 0, 1},
      {"revision 2^53 - 1", kClientB, 9007199254740991, on, true, 9007199254740991, 2},
      {"another client at any revision", kClientA, 5, off, true, 5, 3},
      {"an older revision", kClientA, 4, on, false, 5, 3},
      {"the same revision, same settings", kClientA, 5, off, true, 5, 3},
      {"the same revision, other settings", kClientA, 5, on, false, 5, 3},
      {"a newer revision, same settings", kClientA, 6, off, true, 6, 3},
      {"another client at revision 1", kClientB, 1, on, true, 1, 4},
      {"a config with one key too many", kClientB, 2, tooMany, false, 1, 4},
  };
  for (const Step& s : kSteps) {
    // A copy, since settings() returns a reference into the controller and would show the new
    // value after configure().
    const AudioEffectsSettings before = effects.settings();
    EXPECT_EQ(effects.configure(s.config, s.revision, s.client, 1), s.accepted) << s.what;
    EXPECT_EQ(effects.revision(), s.revisionAfter) << s.what;
    EXPECT_EQ(effects.serial(), s.serialAfter) << s.what;
    EXPECT_EQ(effects.settings(), s.accepted ? settingsOf(s.config) : before) << s.what;
  }
}

TEST(NativeAudioEffects, ConfigWithOneKeyTooManyIsRefused) {
  FakeUserDefaults defaults;
  FakeAudioProcessingTapFactory taps;
  NativeAudioEffects effects(defaults, taps);
  Json config = schema3(true, 1.5);
  // Schema 3 already has all seven keys, so this is an eighth. The name matches an argument of
  // configure(), but the config itself may not carry it.
  config["revision"] = 1;
  EXPECT_FALSE(effects.configure(config, 1, kClientA, 1));
  Json flag = schema1(true);
  flag["enabled"] = 1;
  // Revision 1 is still free, because the refused request above recorded neither revision nor
  // client. The number in place of a Boolean is therefore what refuses this one.
  EXPECT_FALSE(effects.configure(flag, 1, kClientA, 1)) << "a Boolean sent as 1";
  EXPECT_EQ(effects.settings(), AudioEffectsSettings());
  EXPECT_EQ(effects.revision(), 0);
  EXPECT_TRUE(defaults.writes().empty());
}

TEST(NativeAudioEffects, OnlyChangedSettingsMoveTheSerialAndAreStored) {
  FakeUserDefaults defaults;
  FakeAudioProcessingTapFactory taps;
  NativeAudioEffects effects(defaults, taps);
  ASSERT_TRUE(effects.configure(schema1(true), 1, kClientA, 1));
  ASSERT_TRUE(effects.configure(schema2(true, 0.5), 2, kClientA, 2));
  // The serial starts at 1, and two changes of settings bring it to 3. The third request below is
  // accepted for its newer revision but repeats the settings, so neither the serial nor the store
  // moves.
  EXPECT_EQ(effects.serial(), 3u);
  ASSERT_TRUE(effects.configure(schema2(true, 0.5), 3, kClientA, 3));
  EXPECT_EQ(effects.serial(), 3u);
  // Three accepted requests leave two writes, in order, each holding the settings' stored form and
  // not the JSON the page sent.
  const std::vector<FakeUserDefaults::Write> kWrites = {
      {"native_audio_effects_v1", settingsOf(schema1(true)).storedData()},
      {"native_audio_effects_v1", settingsOf(schema2(true, 0.5)).storedData()},
  };
  EXPECT_EQ(defaults.writes(), kWrites);
}

TEST(NativeAudioEffects, SerialSkipsZero) {
  struct Case {
    std::uint32_t serial;
    std::uint32_t next;
  };
  // The last two cases are the wrap: 4294967294 still gives 4294967295, whose successor would be 0
  // in 32 bits and becomes 1 instead.
  const Case kCases[] = {{1, 2}, {41, 42}, {4294967294u, 4294967295u}, {4294967295u, 1}};
  for (const Case& c : kCases) EXPECT_EQ(NativeAudioEffects::nextSerial(c.serial), c.next) << c.serial;
}

TEST(NativeAudioEffects, ARequestReplacesTheWholeRecordAndSetsTheSchema) {
  FakeUserDefaults defaults;
  FakeAudioProcessingTapFactory taps;
  NativeAudioEffects effects(defaults, taps);
  ASSERT_TRUE(effects.configure(schema3(true, 1.5), 1, kClientA, 1));
  EXPECT_EQ(effects.status()["effectsSchema"], 3);
  ASSERT_TRUE(effects.configure(schema2(true, 0.5), 2, kClientA, 2));
  EXPECT_EQ(effects.status()["effectsSchema"], 2);
  // Schema 2 has no pitch key, so the earlier 1.5 falls back to 1.0. A request is not merged with
  // the settings before it.
  EXPECT_EQ(effects.settings().pitch, 1.0);
  ASSERT_TRUE(effects.configure(schema1(true), 3, kClientA, 3));
  EXPECT_EQ(effects.status()["effectsSchema"], 1);
  // The config is reported in the shape of the last request's schema: three keys here, although
  // the settings hold seven values.
  EXPECT_EQ(effects.status()["config"], schema1(true));
  EXPECT_EQ(effects.settings(), settingsOf(schema1(true))) << "reverb, echo and pitch back at their defaults";

  // The same settings in another schema: nothing to store, but the schema moves.
  defaults.clearWrites();
  // Reverb 0, echo 0, normalization off and pitch 1.0 are the values schema 1 leaves at their
  // defaults, so both requests decode to equal settings.
  Json same = schema3(true, 1.0);
  ASSERT_TRUE(effects.configure(same, 4, kClientA, 4));
  EXPECT_EQ(effects.status()["effectsSchema"], 3);
  EXPECT_TRUE(defaults.writes().empty());
}

TEST(NativeAudioEffects, StartsWithStoredSettingsOnlyWhenValid) {
  const std::string kRecord = R"({"enabled":true,"gains":[1,2,3,4,5],"preampDb":-3})";
  const AudioEffectsSettings kStored = settingsOf(Json::parse(kRecord));
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    AudioEffectsSettings want;
  };
  // The two length cases pad the same valid record with trailing spaces, which JSON permits, so
  // length alone separates them: 4095 bytes load and 4096 give the defaults. The other bad records
  // each break one rule, and one bad value discards the whole record instead of just that field.
  const Case kCases[] = {
      {"nothing stored", std::nullopt, AudioEffectsSettings()},
      {"the first writer's three keys", kRecord, kStored},
      {"all seven", settingsOf(schema3(true, 0.5)).storedData(), settingsOf(schema3(true, 0.5))},
      {"4095 bytes", kRecord + std::string(4095 - kRecord.size(), ' '), kStored},
      {"4096 bytes", kRecord + std::string(4096 - kRecord.size(), ' '), AudioEffectsSettings()},
      {"four gains", R"({"enabled":true,"gains":[1,2,3,4],"preampDb":-3})", AudioEffectsSettings()},
      {"enabled stored as 1", R"({"enabled":1,"gains":[1,2,3,4,5],"preampDb":-3})", AudioEffectsSettings()},
      {"pitch out of range", R"({"enabled":true,"gains":[1,2,3,4,5],"preampDb":-3,"pitch":3})", AudioEffectsSettings()},
      {"not JSON", "\x01\x02", AudioEffectsSettings()},
  };
  for (const Case& c : kCases) {
    FakeUserDefaults defaults;
    // The record must be in place before the controller is built, because the constructor is what
    // reads it.
    if (c.stored) defaults.set(NativeAudioEffects::settingsKey, *c.stored);
    FakeAudioProcessingTapFactory taps;
    const NativeAudioEffects effects(defaults, taps);
    EXPECT_EQ(effects.settings(), c.want) << c.what;
    EXPECT_EQ(effects.revision(), 0) << c.what;
    EXPECT_EQ(effects.serial(), 1u) << c.what;
    // Starting up never writes back, even when the stored record was refused.
    EXPECT_TRUE(defaults.writes().empty()) << c.what;
  }
}

TEST(NativeAudioEffects, AcceptedSettingsOutliveTheProcess) {
  FakeUserDefaults defaults;
  FakeAudioProcessingTapFactory taps;
  {
    // The inner scope destroys this controller before the next one is built, so the defaults are
    // the only thing that can carry the settings over.
    NativeAudioEffects effects(defaults, taps);
    ASSERT_TRUE(effects.configure(schema3(true, 0.75), 3, kClientA, 9));
  }
  const NativeAudioEffects next(defaults, taps);
  EXPECT_EQ(next.settings(), settingsOf(schema3(true, 0.75)));
  EXPECT_EQ(next.revision(), 0) << "only the settings persist";
  // Without an accepted request there is no client to report, and the key is left out instead of
  // being sent empty.
  EXPECT_FALSE(next.status().contains("clientId"));
}

class NativeAudioEffectsItem : public ::testing::Test {
 protected:
  // Attaches to a new item of `tracks` tracks.
  std::shared_ptr<FakePlayerItem> attach(std::size_t tracks) {
    std::shared_ptr<FakePlayerItem> item = items_.make(tracks);
    // If this throws, the item is not returned; tests that need to inspect it after a failure make
    // the item themselves.
    effects_.attach(*item, tracksOf(*item));
    return item;
  }

  // Declared before what holds taps, so that it goes last.
  FakeAudioProcessingTapFactory taps_;
  FakeUserDefaults defaults_;
  Items items_;
  // Last, because it keeps references to the defaults and the tap factory; it is therefore
  // destroyed first, releasing its engines while the factory still lives.
  NativeAudioEffects effects_{defaults_, taps_};
};

TEST_F(NativeAudioEffectsItem, AttachTakesOneToEightTracks) {
  // The two counts just outside the accepted range of 1 to 8.
  for (std::size_t count : {0u, 9u}) {
    EXPECT_EQ(userErrorText([&] { attach(count); }), "Неподдерживаемое число аудиодорожек.") << count;
  }
  // The count is checked before a tap is requested, so a refusal leaves nothing to undo.
  EXPECT_EQ(taps_.createCalls(), 0u);

  // This item gets tap 0 and the next one taps 1 to 8. Both items stay held, so their mixes
  // outlive the controller's change of binding.
  const auto one = attach(1);
  const auto eight = attach(8);
  for (const auto& item : {one, eight}) {
    ASSERT_EQ(item->audioMixesSet(), 1u);
    ASSERT_EQ(item->audioMix().inputs.size(), item->audioTracks().size());
    for (std::size_t i = 0; i < item->audioTracks().size(); ++i) {
      // The inputs follow the order of the tracks, one for each.
      EXPECT_EQ(item->audioMix().inputs[i].track, item->audioTracks()[i]);
    }
  }
  ASSERT_EQ(taps_.tapCount(), 9u);
  EXPECT_EQ(taps_.tap(0).references(), 1) << "the first binding is gone; its item's mix holds the tap";
  for (std::size_t i = 1; i < 9; ++i) EXPECT_EQ(taps_.tap(i).references(), 2) << "the binding's mix and the item's";
  // An empty mix replaces the item's own, which held the last reference to tap 0.
  one->setAudioMix({});
  EXPECT_TRUE(taps_.tap(0).finalized());
}

TEST_F(NativeAudioEffectsItem, AFailedAttachChangesNothing) {
  attach(1);
  // The two attachments are prepared at different rates, 48000 and 32000, so the sample rate later
  // tells which binding the controller holds.
  taps_.tap(0).prepare(4096, FakeAudioProcessingTap::planarFloat(48000, 2));
  effects_.markUnavailable();
  ASSERT_EQ(effects_.status()["error"], kUnavailable);
  attach(1);
  taps_.tap(1).prepare(4096, FakeAudioProcessingTap::planarFloat(32000, 2));

  // Two taps exist by now. The failing item's first track still gets tap 2, and the create for its
  // second track fails, so the attachment breaks halfway with one tap to clean up.
  taps_.failCreate(taps_.createCalls() + 1, -1);
  const auto failing = items_.make(2);
  EXPECT_EQ(userErrorText([&] { effects_.attach(*failing, tracksOf(*failing)); }), "Не удалось подключить эквалайзер.");
  // The item receives its mix only once its taps exist, so a failure halfway leaves it without
  // one.
  EXPECT_EQ(failing->audioMixesSet(), 0u);
  EXPECT_TRUE(taps_.tap(2).finalized()) << "the first track's tap of the failed attachment";
  ASSERT_TRUE(effects_.measurement());
  EXPECT_EQ(effects_.measurement()->sampleRate, 32000u) << "the binding held stays";

  effects_.markUnavailable();
  EXPECT_EQ(userErrorText([&] { attach(9); }), "Неподдерживаемое число аудиодорожек.");
  EXPECT_EQ(effects_.status()["error"], kUnavailable) << "the unavailable text stays";
}

TEST_F(NativeAudioEffectsItem, NewSettingsReachTheEnginesUnderTheNewSerial) {
  // Moves the serial to 2 before the engines exist, so they start with that number.
  ASSERT_TRUE(effects_.configure(schema1(true), 1, kClientA, 1));
  attach(2);
  taps_.tap(0).prepare(4096, FakeAudioProcessingTap::planarFloat(44100, 2));
  // A mono track beside a stereo one: the new settings have to reach engines with different
  // channel counts.
  taps_.tap(1).prepare(4096, FakeAudioProcessingTap::planarFloat(44100, 1));
  for (std::size_t i = 0; i < 2; ++i) taps_.tap(i).process(4096);
  // The engines count by serial, not by page revision: the page sent revision 1, and the engine
  // reports 2.
  EXPECT_EQ(effects_.measurement()->requestedRevision, 2u);

  ASSERT_TRUE(effects_.configure(schema3(true, 1.25), 2, kClientA, 2));
  ASSERT_EQ(effects_.serial(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    taps_.tap(i).process(4096);
    taps_.tap(i).process(4096);
  }
  // Both engines, not only the primary one, now run the new settings.
  EXPECT_EQ(effects_.status()["state"], "applied");
  EXPECT_EQ(effects_.status()["processedFrames"], 6 * 4096)
      << "three cycles of each engine; the frames a stream primes with are not counted";
  // 1.25 has an exact float form, so an exact comparison is sound here.
  EXPECT_EQ(effects_.measurement()->pitchRatio, 1.25f);
}

TEST_F(NativeAudioEffectsItem, LeavingAnItemDropsTheEnginesAndTheReason) {
  attach(1);
  effects_.markUnavailable();
  EXPECT_FALSE(effects_.measurement());
  EXPECT_EQ(effects_.status()["error"], kUnavailable);
  effects_.clearItem();
  // The key stays in the status with an empty text when there is no reason to report.
  EXPECT_EQ(effects_.status()["error"], "");

  // The second attachment of this test, hence tap 1 below.
  const auto item = attach(1);
  ASSERT_TRUE(effects_.measurement());
  effects_.clearItem();
  EXPECT_FALSE(effects_.measurement());
  // Two references after attaching, the binding's and the item's; clearItem() gives up the first.
  EXPECT_EQ(taps_.tap(1).references(), 1) << "the item's mix still holds its tap";
  item->setAudioMix({});
  EXPECT_TRUE(taps_.tap(1).finalized());
}

TEST_F(NativeAudioEffectsItem, EnergyWindowsOnlyForAnItemAndAValidIndex) {
  for (std::int64_t index : {-1, 0, 255, 256}) EXPECT_FALSE(effects_.energyWindow(index)) << "no item, " << index;
  attach(1);
  // The index is a 64-bit number that must be checked as it arrives: cut to eight bits, 256 would
  // pass as window 0.
  for (std::int64_t index : {-1, 256, 1000}) EXPECT_FALSE(effects_.energyWindow(index)) << index;
  // The tap has not been prepared or played; an attached engine is enough to have windows.
  for (std::int64_t index : {0, 255}) EXPECT_TRUE(effects_.energyWindow(index)) << index;
}

// Real engines playing generated audio through the fake taps.
class NativeAudioEffectsPlaying : public ::testing::Test {
 protected:
  // Given both to prepare() and to each cycle, so expected frame counts are multiples of it.
  static constexpr std::int64_t kBlock = 4096;

  // Ten seconds of a 441 Hz sine at half of full scale, in both channels; at
  // 44.1 kHz its period is 100 frames.
  void SetUp() override {
    sine_.resize(441000);
    for (std::size_t n = 0; n < sine_.size(); ++n) {
      // Taking n modulo 100 makes the periods identical. Sample 25 falls on the crest, sin(pi/2),
      // so the sampled peak is 0.5 and level checks need no allowance for a missed crest.
      sine_[n] = 0.5 * std::sin(2 * std::numbers::pi * static_cast<double>(n % 100) / 100);
    }
  }

  // The tap of the item attached last.
  [[nodiscard]] FakeAudioProcessingTap& driver() const { return taps_.tap(taps_.tapCount() - 1); }

  // Cycles of kBlock frames; returns the frames the tap produced.
  std::int64_t play(int cycles) {
    std::int64_t frames = 0;
    for (int i = 0; i < cycles; ++i) frames += driver().process(kBlock).frames;
    return frames;
  }

  [[nodiscard]] double outputPeak() const {
    // Linear and over all channels. Silence gives 0, whose logarithm is minus infinity, so take
    // decibels of it only after audio has played.
    double peak = 0;
    for (const auto& plane : driver().outputPlanes()) {
      for (double v : plane) peak = std::max(peak, std::abs(v));
    }
    return peak;
  }

  // Attaches to a new item of one track, whose tap plays the sine; the taps of
  // earlier items are gone by then.
  std::shared_ptr<FakePlayerItem> attach() {
    std::shared_ptr<FakePlayerItem> item = items_.make(1);
    effects_.attach(*item, tracksOf(*item));
    // driver() means the newest tap. A second live tap here would mean that an earlier item's mix
    // or binding was not released.
    EXPECT_EQ(taps_.liveTaps(), 1u);
    // One plane for each of the two channels, the same sine in both.
    driver().setSource({sine_, sine_});
    return item;
  }

  std::vector<double> sine_;
  // Declared before what holds its taps, so that it goes last.
  FakeAudioProcessingTapFactory taps_;
  FakeUserDefaults defaults_;
  Items items_;
  NativeAudioEffects effects_{defaults_, taps_};
};

TEST_F(NativeAudioEffectsPlaying, StatusReportsWhatTheEngineMeasures) {
  Json config = schema2(true, 0);
  config["gains"] = {0, 0, 0, 0, 2};  // a boost the preamp compensates: headroom -2 dB
  ASSERT_TRUE(effects_.configure(config, 3, kClientA, 7));
  const auto item = attach();
  // The rate and channel count in the status come from the prepared format, so this must precede
  // the first comparison.
  driver().prepare(kBlock, FakeAudioProcessingTap::planarFloat(44100, 2));

  // Revision 3 is the page's own number; the serial is only 2. Schema 2 keeps pitch out of the
  // config. Mask 31 has all five band bits set, and -120 is the peak reported before any audio.
  Json want = Json::parse(R"({
      "revision": 3,
      "config": {"enabled": true, "gains": [0, 0, 0, 0, 2], "preampDb": 0, "reverb": 0, "echo": 0,
                 "normalization": false},
      "effectsSchema": 2, "maxEffectsSchema": 3, "independentPitch": 1,
      "capabilities": {"eq": true, "preamp": true, "reverb": true, "echo": true, "normalization": true,
                       "pitch": false},
      "state": "pending", "appliedRevision": 0,
      "sampleRate": 44100, "channels": 2, "processedFrames": 0, "activeBandMask": 31,
      "headroomDb": -2, "peakDb": -120, "reductionDb": 0, "pitchLatencyFrames": 2048, "pitchProcessedFrames": 0,
      "normalization": {"enabled": false, "measured": false, "loudness": null, "gainDb": 0, "targetDb": 0,
                        "processedFrames": 0},
      "error": "",
      "clientId": "0f8fad5b-d9cb-469f-a165-70867728950e", "requestId": 7})");
  EXPECT_EQ(unordered(effects_.status()), unordered(want)) << "prepared, nothing played yet";

  const std::int64_t produced = play(8);
  ASSERT_EQ(produced, 8 * kBlock);
  // The exact peak is not known in advance. It is first checked against the expected level, then
  // copied into the expected status below.
  const HNDSPMetrics m = effects_.measurement().value();
  // Flat up to the shelf at 14 kHz, so the 441 Hz tone comes out 2 dB below
  // its -6.02 dBFS, within the shelf's small skirt.
  EXPECT_NEAR(m.peakDb, -8.02, 0.1);
  // The same level taken from the samples themselves, so the engine's meter is not checked only
  // against itself.
  EXPECT_NEAR(20 * std::log10(outputPeak()), -8.02, 0.1);
  EXPECT_EQ(m.limiterReductionDb, 0.0f) << "nothing near full scale";
  // Four fields change once audio has played; the rest must still match the prepared status.
  want["state"] = "applied";
  want["appliedRevision"] = 3;
  want["processedFrames"] = produced;
  want["peakDb"] = m.peakDb;
  // The normaliser is off: it measures nothing, and loudness stays null.
  EXPECT_EQ(unordered(effects_.status()), unordered(want));
}

TEST_F(NativeAudioEffectsPlaying, LoudnessIsMeasuredOnceEightBlocksAreHeld) {
  Json config = schema2(true, 0);
  config["normalization"] = true;
  ASSERT_TRUE(effects_.configure(config, 1, kClientA, 1));
  const auto item = attach();
  driver().prepare(kBlock, FakeAudioProcessingTap::planarFloat(44100, 2));

  // 16384 frames, less than even one block of 0.4 s, which is 17640 frames at 44.1 kHz.
  play(4);
  EXPECT_EQ(effects_.status()["normalization"]["measured"], false);
  // Eight blocks of 0.4 s are 141120 frames: 35 cycles, and a few more.
  play(36);
  // By now 40 cycles have run, 163840 frames, which is past the needed 141120 and well within the
  // ten seconds of the source.
  const Json normalization = effects_.status()["normalization"];
  EXPECT_EQ(normalization["enabled"], true);
  EXPECT_EQ(normalization["measured"], true);
  // Mean square 0.125 in each of two channels: -0.691 + 10 log10(0.25) = -6.71
  // LUFS, give or take the K-weighting's fraction of a dB at 441 Hz.
  EXPECT_NEAR(normalization["loudness"].get<double>(), -6.71, 0.3);
  EXPECT_EQ(normalization["processedFrames"], effects_.measurement()->normalizationFrames);
}

TEST_F(NativeAudioEffectsPlaying, ANewRequestIsPendingUntilTheEngineRampsToIt) {
  // `enabled` is false but the pitch is not 1, which is enough to make the engine work.
  ASSERT_TRUE(effects_.configure(schema3(false, 1.5), 1, kClientA, 1));
  const auto item = attach();
  driver().prepare(kBlock, FakeAudioProcessingTap::planarFloat(44100, 2));
  play(4);
  Json status = effects_.status();
  EXPECT_EQ(status["state"], "applied") << "a pitch alone engages the engine";
  EXPECT_EQ(status["capabilities"]["pitch"], true);
  EXPECT_GT(status["pitchProcessedFrames"].get<std::uint64_t>(), 0u);

  // The pitch stays at 1.5 and only `enabled` changes, yet the request counts as new settings and
  // has to be applied afresh.
  ASSERT_TRUE(effects_.configure(schema3(true, 1.5), 2, kClientA, 2));
  status = effects_.status();
  EXPECT_EQ(status["state"], "pending");
  // While a request is pending the status reports 0, not revision 1, which was in force until now.
  // The pitch capability is withdrawn in the same way until the engine catches up.
  EXPECT_EQ(status["appliedRevision"], 0);
  EXPECT_EQ(status["capabilities"]["pitch"], false);
  // The ramp lasts 1102 frames at 44.1 kHz: one cycle ends it.
  play(1);
  status = effects_.status();
  EXPECT_EQ(status["state"], "applied");
  EXPECT_EQ(status["appliedRevision"], 2);
}

TEST_F(NativeAudioEffectsPlaying, EngineReasonsBecomeTheErrorText) {
  struct Case {
    const char* what;
    AudioStreamFormat format;
    std::uint32_t bandMask;
    std::string_view error;
  };
  // In the second case 0.49 of 8000 is 3920 Hz. Mask 15 is 31 without its top bit: the 14 kHz band
  // drops out and the other four stay active.
  const Case kCases[] = {
      // Three channels are not accepted: the audio passes through untouched.
      {"a format the tap refuses", FakeAudioProcessingTap::planarFloat(44100, 3), 0,
       "Для формата этого файла эквалайзер недоступен. Исходный звук сохранён."},
      // At 8 kHz the 14 kHz band lies above 0.49 of the rate.
      {"a boost above the file's bandwidth", FakeAudioProcessingTap::planarFloat(8000, 2), 15,
       "Выбранная полоса выше частоты этого файла. Уменьши её до нуля."},
  };
  // Both cases send the same settings from the same client. The growing revision keeps the second
  // a newer request.
  std::int64_t revision = 0;
  for (const Case& c : kCases) {
    Json config = schema1(true);
    config["gains"] = {0, 0, 0, 0, 3};
    ASSERT_TRUE(effects_.configure(config, ++revision, kClientA, 1)) << c.what;
    const auto item = attach();
    driver().prepare(kBlock, c.format);
    play(2);
    const Json status = effects_.status();
    EXPECT_EQ(status["state"], "unsupported") << c.what;
    EXPECT_EQ(status["error"], c.error) << c.what;
    EXPECT_EQ(status["activeBandMask"], c.bandMask) << c.what;
    // The request was accepted, but its revision is never reported as applied while the engine
    // cannot carry it out.
    EXPECT_EQ(status["appliedRevision"], 0) << c.what;
    // The tap has two holders, the item's mix and the controller's binding. Both must let go
    // before the next case, since attach() expects a single live tap.
    item->setAudioMix({});
    effects_.clearItem();
  }
}

TEST_F(NativeAudioEffectsPlaying, TheItemKeepsPlayingThroughItsEnginesAfterClearItem) {
  ASSERT_TRUE(effects_.configure(schema1(true, -6), 1, kClientA, 1));
  const auto item = attach();
  driver().prepare(kBlock, FakeAudioProcessingTap::planarFloat(44100, 2));
  play(2);
  effects_.clearItem();
  // The item's mix still holds the tap, and with it the engine, after the controller has dropped
  // its own reference.
  ASSERT_FALSE(driver().finalized());
  // Still the last settings: the 0.5 sine comes out 6 dB down.
  play(1);
  // A preamp of -6 dB is a factor of about 0.501, so the expected peak is about 0.251. An
  // untouched signal would give 0.5.
  EXPECT_NEAR(outputPeak(), 0.5 * std::pow(10, -6.0 / 20), 0.005);
  item->setAudioMix({});
  EXPECT_TRUE(driver().finalized());
}

}  // namespace
}  // namespace harmonova
