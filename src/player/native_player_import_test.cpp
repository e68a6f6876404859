// The import of picked files, on the fakes: one job at a time, each file's
// failures reported as the job goes on, the metadata reader's rules,
// cancellation, and what a crash after any step leaves for the next start.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/native_player_test_fixture.h"
#include "testing/failing_open.h"
#include "testing/temporary_directory.h"

namespace harmonova::testing {

// Called after every successful rename of the process, while set.
std::function<void()> afterRename;

}  // namespace harmonova::testing

// The library's writes become visible by renames (the marker, the audio file
// moved into place, the index). Taking the place of the C library's rename()
// in this test program lets a test stop the world right after each one.
extern "C" int rename(const char* from, const char* to) noexcept {
  using Rename = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  const int result = real(from, to);
  if (result == 0 && harmonova::testing::afterRename) harmonova::testing::afterRename();
  return result;
}

namespace harmonova::testing {
namespace {

constexpr char kBusy[] = "Дождись окончания текущего импорта.";
constexpr char kFileCount[] = "Выбери до 20 аудиофайлов.";
constexpr char kLibraryFull[] = "Офлайн-хранилище заполнено. Удали ненужные записи.";
constexpr char kImportFailed[] = "Не удалось импортировать аудио. Проверь доступ к файлу и свободное место.";
constexpr char kNotPlayable[] = "Система не может воспроизвести этот аудиофайл.";
constexpr char kCannotOpen[] = "Не удалось открыть выбранный файл.";
constexpr char kUnsupported[] = "Выбери аудиофайл поддерживаемого формата до 20 МБ.";
constexpr char kDamaged[] = "Аудиофайл пуст или повреждён.";
constexpr char kLibraryUnwritable[] = "Не удалось сохранить библиотеку. Удали ненужные записи и повтори.";

using Script = FakeFileAsset::Script;
using Metadata = FakeFileAsset::Metadata;
constexpr auto kTitle = MetadataItem::Key::title;
constexpr auto kArtist = MetadataItem::Key::artist;
constexpr auto kOther = MetadataItem::Key::other;

Json importEvent(const std::string& state, bool importing) {
  return {{"state", state}, {"import", true}, {"importing", importing}};
}

Json importError(const std::string& text) {
  Json detail = importEvent("error", true);
  detail["error"] = text;
  return detail;
}

class NativePlayerImport : public NativePlayerTest {
 protected:
  void SetUp() override { start(); }

  // A picked file of `size` bytes, outside the library.
  std::filesystem::path pick(const std::string& name, std::size_t size = 1000) {
    return picked.write(name, std::string(size, 'm'));
  }

  // Runs until the job has sent its closing list.
  void finish() {
    runUntil([&] { return !downloads().empty() && downloads().back()["state"] == "list"; });
  }

  // Runs the loop until `done` holds, looking every few milliseconds: a
  // copy waiting in the picked-file access posts nothing.
  void poll(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !loop.runUntil(done, 5ms); ++i) {
    }
    ASSERT_TRUE(done()) << "timed out";
  }

  // With every asset's loads held: lets them go one at a time until the job
  // has ended.
  void releaseLoadsUntilTheEnd(const std::function<void()>& beforeEachRelease = [] {}) {
    for (;;) {
      runUntil([&] {
        const auto& opened = fileAssets.opened();
        return states().back() == "list" || (!opened.empty() && opened.back()->loadsPending() > 0);
      });
      if (states().back() == "list") return;
      beforeEachRelease();
      fileAssets.opened().back()->release();
    }
  }

  // Names in the library that no clean library holds: staging copies,
  // commit markers, side files of atomic writes.
  [[nodiscard]] std::vector<std::string> leftovers(const std::filesystem::path& directory) const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      const std::string name = entry.path().filename();
      if (name.starts_with(".")) out.push_back(name);
    }
    return out;
  }

  TemporaryDirectory picked;
};

TEST_F(NativePlayerImport, RefusesNoFilesTooManyFilesAndASecondJob) {
  Json refused = importEvent("error", false);
  refused["error"] = kFileCount;
  player->importAudio({});
  std::vector<std::filesystem::path> many;
  for (int i = 0; i < 21; ++i) many.push_back(pick(std::to_string(i) + ".mp3"));
  player->importAudio(many);
  ASSERT_EQ(downloads().size(), 2u);
  EXPECT_TRUE(sameJson(downloads()[0], refused));
  EXPECT_TRUE(sameJson(downloads()[1], refused));
  EXPECT_FALSE(player->importing());
  loop.runUntilIdle();
  EXPECT_TRUE(backgroundTime.grants().empty());

  // Twenty are taken; while they are, every call gets the busy error.
  many.pop_back();
  pickedFiles.script(many[0], {.hold = true});
  events.clear();
  player->importAudio(many);
  EXPECT_TRUE(player->importing());
  player->importAudio({});
  player->importAudio({many[1]});
  poll([&] { return pickedFiles.held() == 1; });
  player->importAudio({});
  pickedFiles.release();
  finish();
  EXPECT_FALSE(player->importing());

  const std::vector<std::string> want = [] {
    std::vector<std::string> s{"loading", "error", "error", "error"};
    for (int i = 0; i < 20; ++i) s.push_back("ready");
    s.push_back("list");
    return s;
  }();
  EXPECT_EQ(states(), want);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(sameJson(downloads()[static_cast<std::size_t>(i)], importError(kBusy)));
  EXPECT_EQ(player->tracks()->size(), 20u);
  ASSERT_EQ(backgroundTime.grants().size(), 1u);
  EXPECT_EQ(backgroundTime.grants()[0].name, "Harmonova audio import");
  EXPECT_TRUE(backgroundTime.held().empty());
}

TEST_F(NativePlayerImport, CommitsAFileWithItsTagsAndTellsThePage) {
  fileAssets.setDefaultScript({.duration = 61.5, .metadata = {{kTitle, "Песня"}, {kArtist, "Группа"}}});
  const std::filesystem::path song = pick("Song.flac", 4000);
  player->importAudio({song});
  EXPECT_TRUE(sameJson(downloads().at(0), importEvent("loading", true)));
  finish();

  ASSERT_EQ(player->tracks()->size(), 1u);
  const SavedTrack& track = player->tracks()->front();
  EXPECT_TRUE(track.isLocal());
  EXPECT_EQ(track.title(), "Песня");
  EXPECT_EQ(track.artist(), "Группа");
  EXPECT_EQ(track.duration(), 61.5);
  EXPECT_EQ(track.fileExtension(), "flac");
  const std::filesystem::path file = library() / *LocalAudioFiles::filename(track);
  EXPECT_EQ(readFile(file), std::string(4000, 'm'));
  EXPECT_EQ(SavedTrack::decodeList(Json::parse(readFile(library() / "index.json"))).size(), 1u);

  Json ready = importEvent("ready", true);
  ready["id"] = track.id();
  ready["tracks"] = Json::array({track.object()});
  Json list = importEvent("list", false);
  list["tracks"] = Json::array({track.object()});
  ASSERT_EQ(downloads().size(), 3u);
  EXPECT_TRUE(sameJson(downloads()[1], ready));
  EXPECT_TRUE(sameJson(downloads()[2], list));
  EXPECT_TRUE(leftovers(library()).empty());
  EXPECT_EQ(pickedFiles.open(), 0u);
  EXPECT_EQ(pickedFiles.coordinated(), std::vector<std::filesystem::path>{song});
}

TEST_F(NativePlayerImport, EachFileThatFailsIsReportedAndLeavesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::string name;
    std::size_t size;
    Script asset;
    FakePickedFileAccess::Script access;
    const char* error;  // none: committed
  };
  const auto busy = std::make_exception_ptr(std::runtime_error("the provider is busy"));
  const std::filesystem::path elsewhere = pick("Elsewhere.mp3", 3000);
  const Case kCases[] = {
      {"another format", "a.ogg", 1000, {}, {}, kUnsupported},
      {"128 bytes", "a.mp3", 128, {}, {}, kDamaged},
      {"129 bytes", "a.mp3", 129, {}, {}, nullptr},
      {"the coordination fails", "a.mp3", 1000, {}, {.error = busy}, kImportFailed},
      {"the coordination fails after the copy", "a.mp3", 1000, {}, {.error = busy, .errorAfterRead = true},
       kImportFailed},
      {"the coordination never reads", "a.mp3", 1000, {}, {.skipRead = true}, kCannotOpen},
      {"access is not granted", "a.mp3", 1000, {}, {.grant = false}, nullptr},
      {"the file is read elsewhere", "a.mp3", 1000, {}, {.readAs = elsewhere}, nullptr},
      {"a load fails", "a.mp3", 1000, {.error = std::make_exception_ptr(std::runtime_error("io"))}, {}, kImportFailed},
      {"not playable", "a.mp3", 1000, {.playable = false}, {}, kNotPlayable},
      {"no audio track", "a.mp3", 1000, {.audioTracks = 0}, {}, kNotPlayable},
      {"0 s", "a.mp3", 1000, {.duration = 0}, {}, kNotPlayable},
      {"no duration", "a.mp3", 1000, {.duration = nan}, {}, kNotPlayable},
      {"86400 s", "a.mp3", 1000, {.duration = 86400}, {}, nullptr},
      {"86400.1 s", "a.mp3", 1000, {.duration = 86400.1}, {}, kNotPlayable},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path file = pick(c.name, c.size);
    fileAssets.setDefaultScript(c.asset);
    pickedFiles.script(file, c.access);
    const std::size_t before = player->tracks()->size();
    events.clear();
    player->importAudio({file});
    finish();
    ASSERT_EQ(downloads().size(), 3u);
    if (c.error) {
      EXPECT_TRUE(sameJson(downloads()[1], importError(c.error)));
      EXPECT_EQ(player->tracks()->size(), before);
    } else {
      EXPECT_EQ(downloads()[1]["state"], "ready");
      EXPECT_EQ(player->tracks()->size(), before + 1);
    }
    EXPECT_TRUE(leftovers(library()).empty());
    EXPECT_EQ(pickedFiles.open(), 0u);
  }
  // The copy read what the coordination handed over.
  EXPECT_EQ(player->tracks()->at(2).title(), "Elsewhere");
}

TEST_F(NativePlayerImport, TheRoomLeftInTheLibraryBoundsEachCopy) {
  std::filesystem::create_directories(library());
  const std::filesystem::path unlisted = library() / "9.mp3";
  // Leaves `room` bytes of the quota, by the size of a file the index does not list.
  const auto fill = [&](std::int64_t room) {
    std::ofstream(unlisted, std::ios::binary | std::ios::app).close();
    std::filesystem::resize_file(unlisted, 0);
    const std::int64_t others = LocalAudioFiles::storedBytes(library());
    std::filesystem::resize_file(unlisted, static_cast<std::uintmax_t>(LocalAudioFiles::quota - room - others));
  };
  // 128 bytes of room: no file is even opened.
  fill(128);
  player->importAudio({pick("a.mp3", 129), pick("b.mp3", 129)});
  finish();
  EXPECT_EQ(states(), (std::vector<std::string>{"loading", "error", "error", "list"}));
  EXPECT_TRUE(sameJson(downloads()[1], importError(kLibraryFull)));
  EXPECT_TRUE(pickedFiles.coordinated().empty());

  // 129 bytes: the copy may hold 129 bytes and no more, and one that fills the
  // library exactly is committed.
  fill(129);
  events.clear();
  player->importAudio({pick("c.mp3", 130), pick("d.mp3", 129)});
  finish();
  EXPECT_EQ(states(), (std::vector<std::string>{"loading", "error", "ready", "list"}));
  EXPECT_TRUE(sameJson(downloads()[1], importError(kUnsupported)));
  EXPECT_EQ(LocalAudioFiles::storedBytes(library()), LocalAudioFiles::quota);

  // The library grew while the copy was checked: refused at the commit.
  fill(1129);
  fileAssets.setDefaultScript({.hold = true});
  events.clear();
  player->importAudio({pick("e.mp3", 1000)});
  runUntil([&] { return !fileAssets.opened().empty() && fileAssets.opened().back()->loadsPending() == 1; });
  fill(999);
  releaseLoadsUntilTheEnd();
  EXPECT_EQ(states(), (std::vector<std::string>{"loading", "error", "list"}));
  EXPECT_TRUE(sameJson(downloads()[1], importError(kLibraryFull)));
  EXPECT_EQ(player->tracks()->size(), 1u);
  EXPECT_TRUE(leftovers(library()).empty());
}

TEST_F(NativePlayerImport, MetadataIsTheFirstTextOfFourCandidatesAmongSixtyFourItems) {
  std::vector<Metadata> manyOthers(64, Metadata{kOther, "x"});
  manyOthers.push_back({kTitle, "Too late"});
  struct Case {
    const char* what;
    Script asset;
    std::string title;
    std::string artist;
  };
  const Case kCases[] = {
      {"the first title is blank", {.metadata = {{kTitle, " \u00a0\n"}, {kTitle, "  Песня  "}, {kArtist, "Группа"}}},
       "Песня", "Группа"},
      {"no value, then a value", {.metadata = {{kTitle, std::nullopt}, {kArtist, "Группа"}, {kTitle, "Песня"}}},
       "Песня", "Группа"},
      {"a title only in the fifth title item",
       {.metadata = {{kTitle, ""}, {kTitle, " "}, {kTitle, ""}, {kTitle, "\t"}, {kTitle, "Песня"}}},
       "Named File", "Локальная музыка"},
      {"a title past the first 64 items", {.metadata = manyOthers}, "Named File", "Локальная музыка"},
      {"no metadata", {}, "Named File", "Локальная музыка"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fileAssets.setDefaultScript(c.asset);
    events.clear();
    player->importAudio({pick("Named File.mp3")});
    finish();
    ASSERT_FALSE(player->tracks()->empty());
    EXPECT_EQ(player->tracks()->back().title(), c.title);
    EXPECT_EQ(player->tracks()->back().artist(), c.artist);
  }
  // The three checks, the metadata, and four of the five titles.
  EXPECT_EQ(fileAssets.opened()[2]->loadsStarted(), 8u);
  EXPECT_EQ(fileAssets.opened()[0]->cancelLoadingCalls(), 0u);
}

TEST_F(NativePlayerImport, MetadataThatHangsGivesTheFallbackAfterThreeSeconds) {
  fileAssets.setDefaultScript({.metadata = {{kTitle, "Песня"}}, .hold = true});
  player->importAudio({pick("Named File.mp3")});
  // Playable, duration and tracks answer; the metadata does not.
  for (int load = 0; load < 3; ++load) {
    runUntil([&] { return !fileAssets.opened().empty() && fileAssets.opened()[0]->loadsPending() == 1; });
    fileAssets.opened()[0]->release();
  }
  runUntil([&] { return fileAssets.opened()[0]->loadsStarted() == 4; });
  loop.advanceBy(3s - 1ms);
  EXPECT_TRUE(player->tracks()->empty());
  loop.advanceBy(1ms);
  finish();
  ASSERT_EQ(player->tracks()->size(), 1u);
  EXPECT_EQ(player->tracks()->front().title(), "Named File");
  EXPECT_GE(fileAssets.opened()[0]->cancelLoadingCalls(), 1u);
}

TEST_F(NativePlayerImport, ExpiryDuringTheSecondCopyStopsTheJobAndKeepsTheFirstFile) {
  const std::vector<std::filesystem::path> files{pick("a.mp3"), pick("b.mp3"), pick("c.mp3")};
  pickedFiles.script(files[1], {.hold = true});
  player->importAudio(files);
  poll([&] { return pickedFiles.held() == 1; });
  backgroundTime.expire(backgroundTime.held().at(0), /*onOtherThread=*/true);
  loop.runUntilIdle();
  // The copy, still waiting to read, notices the cancellation once it reads.
  pickedFiles.release();
  finish();

  EXPECT_EQ(states(), (std::vector<std::string>{"loading", "ready", "cancelled", "list"}));
  EXPECT_TRUE(sameJson(downloads()[2], importEvent("cancelled", false)));
  EXPECT_EQ(player->tracks()->size(), 1u);
  EXPECT_EQ(pickedFiles.coordinated(), (std::vector<std::filesystem::path>{files[0], files[1]}));
  EXPECT_TRUE(leftovers(library()).empty());
  EXPECT_FALSE(player->importing());
  EXPECT_TRUE(backgroundTime.held().empty());
}

TEST_F(NativePlayerImport, ADismissedPickerOnlySaysCancelled) {
  player->importCancelled();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(sameJson(downloads()[0], importEvent("cancelled", false)));
  EXPECT_FALSE(player->importing());
}

TEST_F(NativePlayerImport, WithoutASinkTheFilesAreStillCommitted) {
  player->setEmit(nullptr);
  player->importAudio({pick("a.mp3"), pick("b.mp3")});
  runUntil([&] { return !player->importing(); });
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(player->tracks()->size(), 2u);
}

TEST_F(NativePlayerImport, AnIndexThatCouldNotBeReadIsNotWrittenInThatSession) {
  player.reset();
  saveLibrary({streamTrack("1"), localTrack()});
  const std::string index = readFile(library() / "index.json");
  {
    const FailingOpen failing(library() / "index.json", EMFILE);
    start();
  }
  player->importAudio({pick("a.mp3")});
  finish();
  EXPECT_TRUE(sameJson(downloads().at(1), importError(kLibraryUnwritable)));
  EXPECT_EQ(readFile(library() / "index.json"), index);
  EXPECT_EQ(namesIn(library()), (std::set<std::string>{"index.json", "1.mp3", *LocalAudioFiles::filename(localTrack())}));
  start();
  EXPECT_EQ(player->tracks()->size(), 2u);
}

// A crash is the library directory as it is at that moment: copied aside,
// it is what the next start finds. The job is stopped at every load it awaits
// and right after every rename the library makes (marker, audio file, index).
TEST_F(NativePlayerImport, ACrashAfterAnyStepLosesNoCommittedTrackAndKeepsNoOrphan) {
  struct Crash {
    std::string at;
    std::filesystem::path directory;
    std::size_t committed;  // files the page had been told were committed
  };
  TemporaryDirectory crashes;
  std::vector<Crash> taken;
  const auto crash = [&](const std::string& at) {
    const std::filesystem::path copy = crashes.path() / std::to_string(taken.size());
    std::filesystem::create_directories(copy);
    std::filesystem::copy(library(), copy / "Offline", std::filesystem::copy_options::recursive);
    std::size_t committed = 0;
    for (const Json& d : downloads()) committed += d["state"] == "ready" ? 1 : 0;
    taken.push_back({at, copy, committed});
  };

  fileAssets.setDefaultScript({.hold = true});
  player->importAudio({pick("a.mp3"), pick("b.mp3")});
  crash("accepted");
  afterRename = [&] { crash("after a rename"); };
  releaseLoadsUntilTheEnd([&] { crash("at load " + std::to_string(fileAssets.opened().back()->loadsStarted())); });
  afterRename = nullptr;
  crash("ended");
  ASSERT_EQ(player->tracks()->size(), 2u);
  // Four loads and three renames per file, and both ends.
  ASSERT_EQ(taken.size(), 16u);
  player.reset();

  for (const Crash& c : taken) {
    SCOPED_TRACE(c.at);
    FakeApplicationSupportDirectory support(c.directory);
    const NativePlayer next(platform({.applicationSupport = &support}), defaults);
    const std::filesystem::path offline = c.directory / "Offline";
    // No committed track is lost, in the list or in the index...
    EXPECT_GE(next.tracks()->size(), c.committed);
    const std::vector<SavedTrack> indexed =
        std::filesystem::exists(offline / "index.json")
            ? SavedTrack::decodeList(Json::parse(readFile(offline / "index.json")))
            : std::vector<SavedTrack>{};
    EXPECT_EQ(indexed.size(), next.tracks()->size());
    // ...and every file left is a listed track's.
    const std::set<std::string> files = namesIn(offline);
    std::set<std::string> listed{"index.json"};
    for (const SavedTrack& t : *next.tracks()) listed.insert(*LocalAudioFiles::filename(t));
    if (!std::filesystem::exists(offline / "index.json")) listed.erase("index.json");
    EXPECT_EQ(files, listed);
  }
}

}  // namespace
}  // namespace harmonova::testing
