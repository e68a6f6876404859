/*
 * Checks the status object against complete expected JSON and the choice of the primary record
 * against plain metrics. Two tests pin whole objects, one for defaults without an item and one for
 * an engine that has applied everything. The large table then starts from that applied status and
 * states, row by row, only what changes with other engine states, settings or schemas. Because
 * whole objects are compared, an extra or missing key fails a row just as a wrong value does.
 */
#include "effects/audio_effects_status.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace harmonova {
namespace {

// Key order carries no meaning in the status: compare as unordered objects.
nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

// `base` with every member of `patch` set, objects member by member, so that a
// row names only what differs (null included, unlike a merge patch).
Json overlay(Json base, const Json& patch) {
  // `base` is taken by value, so the shared patches and the base status stay unchanged for the
  // next row.
  for (const auto& [key, value] : patch.items()) {
    // Recursion needs an object on both sides. A patch of {"capabilities": {"pitch": false}}
    // therefore changes one capability and keeps the other five, while arrays and scalars are
    // replaced whole.
    if (value.is_object() && base.contains(key) && base[key].is_object()) {
      base[key] = overlay(base[key], value);
    } else {
      // A null is stored like other values, which lets a row expect "loudness" to be null rather
      // than absent.
      base[key] = value;
    }
  }
  return base;
}

// The texts are spelled out again rather than shared with the code under test, so a change of
// wording there shows up as a failure here.
constexpr std::string_view kReason1 = "Для формата этого файла эквалайзер недоступен. Исходный звук сохранён.";
constexpr std::string_view kReason2 = "Не удалось подготовить эквалайзер. Исходный звук сохранён.";
constexpr std::string_view kReason3 = "Выбранная полоса выше частоты этого файла. Уменьши её до нуля.";
constexpr std::string_view kUnavailable = "Для этого источника эффекты недоступны. Исходный звук сохранён.";

// An engine that has processed audio with the settings of serial 2 in force.
// Values are exact in 32-bit floats so that they print back as written.
HNDSPMetrics engine() {
  // Fields not set below stay zero, which is why the full status expects "pitchProcessedFrames" to
  // be 0.
  HNDSPMetrics m{};
  m.processedFrames = 8192;
  m.requestedRevision = 2;
  // Equals the serial that the tests pass, while the page's revision in them is 4. Mixing up the
  // two numbers would turn "applied" into "pending".
  m.appliedRevision = 2;
  m.prepared = 1;
  m.sampleRate = 44100;
  m.channels = 2;
  m.activeBandMask = 31;
  m.inputRMS = 0.25f;
  m.outputRMS = 0.25f;
  m.headroomDb = -3.0f;
  m.normalizationMeasured = 1;
  // Must be above zero for the loudness to appear as a number.
  m.normalizationFrames = 8192;
  m.energyWindowFrames = 441;
  m.loudnessDb = -9.5f;
  m.normalizationGainDb = 1.5f;
  m.normalizationTargetDb = 2.0f;
  m.peakDb = -6.0f;
  m.limiterReductionDb = 0.25f;
  m.pitchLatencyFrames = 2048;
  m.pitchReady = 1;
  // Matches the default pitch of 1, so the pitch capability holds unless a row changes one side.
  m.pitchRatio = 1.0f;
  return m;
}

// Works on its own copy: `change` edits it by reference and the altered record is returned,
// leaving the argument as it was.
HNDSPMetrics with(HNDSPMetrics m, auto change) {
  change(m);
  return m;
}

// The pitch keeps its default of 1, so these settings count as engaged through `enabled` alone.
AudioEffectsSettings effectsOn() {
  AudioEffectsSettings s;
  s.enabled = true;
  s.gains = {0, 0, 3, 0, 0};
  s.preampDb = -3;
  s.reverb = 0.25;
  s.echo = 0.5;
  s.normalization = true;
  return s;
}

// With schema 1 the config carries only the switch, gains and preamp. The comparison also proves
// that "clientId" and "requestId" are absent when no request has been accepted.
TEST(AudioEffectsStatus, DefaultsWithoutAnItem) {
  const AudioEffectsSettings defaults;
  const Json status = audioEffectsStatus({.settings = defaults}, {});
  EXPECT_EQ(unordered(status), unordered(Json::parse(R"({
      "revision": 0,
      "config": {"enabled": false, "gains": [0, 0, 0, 0, 0], "preampDb": 0},
      "effectsSchema": 1, "maxEffectsSchema": 3, "independentPitch": 1,
      "capabilities": {"eq": true, "preamp": true, "reverb": false, "echo": false, "normalization": false,
                       "pitch": false},
      "state": "bypassed", "appliedRevision": 0,
      "sampleRate": 0, "channels": 0, "processedFrames": 0, "activeBandMask": 0,
      "headroomDb": 0, "peakDb": -120, "reductionDb": 0, "pitchLatencyFrames": 0, "pitchProcessedFrames": 0,
      "normalization": {"enabled": false, "measured": false, "loudness": null, "gainDb": 0, "targetDb": 0,
                        "processedFrames": 0},
      "error": ""})")));
}

// Revision 4 and serial 2 differ on purpose: the engine's applied revision of 2 has to match the
// serial, and "appliedRevision" has to come out as 4.
TEST(AudioEffectsStatus, OneEngineThatAppliedTheSettings) {
  const AudioEffectsSettings settings = effectsOn();
  const HNDSPMetrics m = engine();
  const Json status = audioEffectsStatus({.settings = settings,
                                          .revision = 4,
                                          .document = "0f8fad5b-d9cb-469f-a165-70867728950e",
                                          .ownerRequest = 12,
                                          .requestSchema = 3,
                                          .serial = 2},
                                         std::vector<HNDSPMetrics>{m});
  EXPECT_EQ(unordered(status), unordered(Json::parse(R"({
      "revision": 4,
      "config": {"enabled": true, "gains": [0, 0, 3, 0, 0], "preampDb": -3, "reverb": 0.25, "echo": 0.5,
                 "normalization": true, "pitch": 1},
      "effectsSchema": 3, "maxEffectsSchema": 3, "independentPitch": 1,
      "capabilities": {"eq": true, "preamp": true, "reverb": true, "echo": true, "normalization": true,
                       "pitch": true},
      "state": "applied", "appliedRevision": 4,
      "sampleRate": 44100, "channels": 2, "processedFrames": 8192, "activeBandMask": 31,
      "headroomDb": -3, "peakDb": -6, "reductionDb": 0.25, "pitchLatencyFrames": 2048, "pitchProcessedFrames": 0,
      "normalization": {"enabled": true, "measured": true, "loudness": -9.5, "gainDb": 1.5, "targetDb": 2,
                        "processedFrames": 8192},
      "error": "",
      "clientId": "0f8fad5b-d9cb-469f-a165-70867728950e", "requestId": 12})")));
}

// Each row runs with revision 4 and serial 2, so a difference from the base comes from its
// engines, settings, schema or unavailable text.
TEST(AudioEffectsStatus, EngineStatesDecideStateErrorAndCapabilities) {
  const AudioEffectsSettings on = effectsOn();
  AudioEffectsSettings pitchOnly;
  // 0.8 has no exact binary form, so its double and float values differ. The row using it reaches
  // the pitch capability only if the status narrows the setting before comparing it with the
  // engine's 0.8f.
  pitchOnly.pitch = 0.8;
  AudioEffectsSettings off;
  const HNDSPMetrics applied = engine();
  // Has processed audio but is still at serial 1, so it holds the whole status at "pending", even
  // beside an engine at serial 2. Its frames count all the same: 8192 + 8192 = 16384.
  const HNDSPMetrics lagging = with(engine(), [](auto& m) { m.appliedRevision = 1; });
  // Still prepared, so reverb, echo and normalization stay available when only idle engines exist,
  // although the state is "pending".
  const HNDSPMetrics idle = with(engine(), [](auto& m) {
    m.processedFrames = 0;
    m.appliedRevision = 0;
    // A rate unlike the usual 44100 shows which record was taken as primary: idle before applied
    // must still report 44100, two idle ones 48000.
    m.sampleRate = 48000;
  });
  const auto reason = [](std::uint32_t r) {
    return with(engine(), [r](auto& m) {
      m.unavailableReason = r;
      // Reason 3 leaves the engine prepared and processing, so it blocks "applied" itself. Reasons
      // 1 and 2 leave it unprepared and without frames, so it drops out of that verdict and only
      // its reason counts.
      m.prepared = r == HNDSPReasonUnsupported ? 1 : 0;
      m.processedFrames = r == HNDSPReasonUnsupported ? 8192 : 0;
    });
  };
  // Computed by the function under test, but not circular: the same settings, metrics, revision
  // and serial are compared with literal JSON in the test above, apart from the client fields.
  const Json kBase = audioEffectsStatus({.settings = on, .revision = 4, .requestSchema = 3, .serial = 2},
                                        std::vector<HNDSPMetrics>{applied});
  // Reverb, echo and normalization are left out because they do not depend on the settings having
  // been applied.
  const Json kNotApplied = Json::parse(
      R"({"state": "pending", "appliedRevision": 0, "capabilities": {"pitch": false}})");
  // For a refusing engine beside one that applied the settings: "appliedRevision" stays 4 and the
  // pitch capability stays true, as in the base.
  const Json kEffectsLost = Json::parse(
      R"({"state": "unsupported", "capabilities": {"reverb": false, "echo": false, "normalization": false}})");
  // For when no processing engine has applied the settings either, so the revision drops to 0 and
  // pitch is lost too.
  const Json kUnsupported = Json::parse(
      R"({"state": "unsupported", "appliedRevision": 0,
          "capabilities": {"reverb": false, "echo": false, "normalization": false, "pitch": false}})");

  struct Case {
    const char* what;
    // Only a reference, so the settings named in the rows have to outlive the table; they are
    // locals declared above it.
    const AudioEffectsSettings& settings;
    int schema;
    std::string_view unavailable;
    std::vector<HNDSPMetrics> engines;
    Json patch;  // what differs from kBase, besides the config of the row's settings and schema
  };
  const Case kCases[] = {
      {"all applied", on, 3, "", {applied}, Json::object()},
      {"chain off, pitch 1: bypassed even when applied", off, 3, "", {applied},
       Json::parse(R"({"state": "bypassed", "normalization": {"enabled": false}})")},
      {"pitch only is engaged", pitchOnly, 3, "", {with(engine(), [](auto& m) { m.pitchRatio = 0.8f; })},
       Json::parse(R"({"normalization": {"enabled": false}})")},
      {"an engine behind the serial", on, 3, "", {lagging}, kNotApplied},
      {"one of two processing engines behind", on, 3, "", {applied, lagging},
       overlay(kNotApplied, Json::parse(R"({"processedFrames": 16384})"))},
      {"an idle engine is not waited for, nor is it primary", on, 3, "", {idle, applied}, Json::object()},
      {"no engine has processed yet", on, 3, "", {idle, idle},
       overlay(kNotApplied, Json::parse(R"({"sampleRate": 48000, "processedFrames": 0})"))},
      {"no item yet", on, 3, "", {},
       overlay(kNotApplied, Json::parse(R"({
           "capabilities": {"reverb": false, "echo": false, "normalization": false},
           "sampleRate": 0, "channels": 0, "processedFrames": 0, "activeBandMask": 0, "headroomDb": 0,
           "peakDb": -120, "reductionDb": 0, "pitchLatencyFrames": 0,
           "normalization": {"measured": false, "loudness": null, "gainDb": 0, "targetDb": 0,
                             "processedFrames": 0}})"))},
      {"marked unavailable", on, 3, kUnavailable, {},
       overlay(overlay(kUnsupported, Json::parse(R"({
           "sampleRate": 0, "channels": 0, "processedFrames": 0, "activeBandMask": 0, "headroomDb": 0,
           "peakDb": -120, "reductionDb": 0, "pitchLatencyFrames": 0,
           "normalization": {"measured": false, "loudness": null, "gainDb": 0, "targetDb": 0,
                             "processedFrames": 0}})")),
               {{"error", kUnavailable}})},
      {"reason 3", on, 3, "", {reason(3)}, overlay(kUnsupported, {{"error", kReason3}})},
      {"reason 2 goes before reason 3", on, 3, "", {reason(3), reason(2)},
       overlay(kUnsupported, {{"error", kReason2}})},
      // Beside an engine that applied the settings, the others' reasons make
      // the state, while "applied" and the pitch capability look only at the
      // engines that process.
      {"reason 1 goes before reason 2", on, 3, "", {reason(2), applied, reason(1)},
       overlay(kEffectsLost, {{"error", kReason1}})},
      {"an engine's reason replaces the controller's text", on, 3, kUnavailable, {reason(2), applied},
       overlay(kEffectsLost, {{"error", kReason2}})},
      {"schema 2: no pitch capability even when applied", on, 2, "", {applied},
       Json::parse(R"({"effectsSchema": 2, "capabilities": {"pitch": false}})")},
      {"schema 1: neither", on, 1, "", {applied},
       Json::parse(R"({"effectsSchema": 1,
           "capabilities": {"reverb": false, "echo": false, "normalization": false, "pitch": false}})")},
      {"shifter not ready", on, 3, "", {with(engine(), [](auto& m) { m.pitchReady = 0; })},
       Json::parse(R"({"capabilities": {"pitch": false}})")},
      {"shifter at another ratio", on, 3, "", {with(engine(), [](auto& m) { m.pitchRatio = 1.25f; })},
       Json::parse(R"({"capabilities": {"pitch": false}})")},
      {"nothing measured by the normaliser yet", on, 3, "", {with(engine(), [](auto& m) {
         // The frame count decides whether loudness is null, and the flag below decides
         // "measured"; the row clears both. The gain and target keep the engine's values, so the
         // patch does not mention them.
         m.normalizationFrames = 0;
         m.normalizationMeasured = 0;
       })},
       Json::parse(R"({"normalization": {"measured": false, "loudness": null, "processedFrames": 0}})")},
  };
  for (const Case& c : kCases) {
    const Json status = audioEffectsStatus(
        {.settings = c.settings, .revision = 4, .requestSchema = c.schema, .serial = 2, .unavailable = c.unavailable},
        c.engines);
    // Patches apply to a fresh copy of the base, so rows do not build on each other and can be
    // reordered.
    Json want = overlay(kBase, c.patch);
    // Assigned whole instead of overlaid, because the keys depend on the schema: an overlay would
    // leave the base's "reverb" in a schema 1 row.
    want["config"] = c.settings.object(c.schema);
    EXPECT_EQ(unordered(status), unordered(want)) << c.what;
  }
}

TEST(AudioEffectsStatus, ClientFieldsOnlyOnceARequestWasAccepted) {
  const AudioEffectsSettings settings;
  struct Case {
    std::string_view document;
    std::int64_t request;
    bool present;
  };
  // The second and third rows each break one condition, which shows that both are required and
  // that the two keys come and go together.
  const Case kCases[] = {{"a", 3, true}, {"", 3, false}, {"a", 0, false}};
  for (const Case& c : kCases) {
    const Json status = audioEffectsStatus({.settings = settings, .document = c.document, .ownerRequest = c.request}, {});
    EXPECT_EQ(status.contains("clientId"), c.present) << c.document << c.request;
    EXPECT_EQ(status.contains("requestId"), c.present) << c.document << c.request;
    // Indexing a const object requires the key to exist, so the values are read only in the row
    // that expects them.
    if (c.present) {
      EXPECT_EQ(status["clientId"], c.document);
      EXPECT_EQ(status["requestId"], c.request);
    }
  }
}

TEST(AudioEffectsStatus, PrimaryIsTheFirstEngineThatProcessed) {
  const HNDSPMetrics idle = with(engine(), [](auto& m) {
    m.processedFrames = 0;
    m.sampleRate = 48000;
  });
  const HNDSPMetrics busy = with(engine(), [](auto& m) { m.sampleRate = 32000; });
  // Three different rates identify the winner: 48000 would mean the first record, 44100 the last,
  // and 32000 the first with processed frames.
  EXPECT_EQ(primaryMeasurement(std::vector<HNDSPMetrics>{idle, busy, engine()})->sampleRate, 32000u);
  // With no frames anywhere the front record is used, so the format is known before playback has
  // produced audio.
  EXPECT_EQ(primaryMeasurement(std::vector<HNDSPMetrics>{idle, idle})->sampleRate, 48000u);
  EXPECT_FALSE(primaryMeasurement({}));
}

}  // namespace
}  // namespace harmonova
