/*
 * Exercises the offline library against real files: each test lays out an exact on-disk state,
 * calls one of the library's functions, then compares the result and often the full directory
 * listing and the index bytes. Sizes at the limits are made with sparse files, and failures are
 * provoked through the file system itself: a directory in a file's place, a missing source, a name
 * that is too long. Tables of cases share one directory within a test, so each pass of the loop
 * has to undo what it left. The recovery tests hand over the decoded index themselves rather than
 * reading it, and the last test chains staging, commit, reading and recovery on one file.
 */
#include "library/local_audio_files.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/user_error.h"
#include "policy/imported_audio_metadata.h"
#include "policy/media_policy.h"
#include "runtime/cancellation.h"
#include "testing/failing_open.h"
#include "testing/recording_log.h"
#include "testing/temporary_directory.h"

namespace harmonova {
namespace {

using testing::TemporaryDirectory;

namespace fs = std::filesystem;

// kUuidUpper has the same digits as kUuidA, so a check that refuses it does so for its case alone.
// kUuidB serves where a second import or a mismatching name is needed.
const std::string kUuidA = "0123abcd-4567-89ef-0123-456789abcdef";
const std::string kUuidB = "fedcba98-7654-4321-8fed-cba987654321";
const std::string kUuidUpper = "0123ABCD-4567-89EF-0123-456789ABCDEF";

// The messages are spelled out again rather than shared with the library, so a changed wording
// fails here. kLibraryFull is expected from two places: a marker that is too large and an index
// that is too large.
const std::string kUnsupported = "Выбери аудиофайл поддерживаемого формата до 20 МБ.";
const std::string kDamaged = "Аудиофайл пуст или повреждён.";
const std::string kInvalidLocal = "Недопустимая локальная запись.";
const std::string kLibraryFull = "Не удалось сохранить библиотеку. Удали ненужные записи и повтори.";

// Throws when the policy refuses the values, which fails the test with the UUID in the message
// instead of dereferencing an empty optional. Tests that need a bad extension build a good track
// first and change it with setFileExtension.
SavedTrack localTrack(const std::string& uuid, const std::string& extension = "mp3") {
  std::optional<SavedTrack> track = SavedTrack::imported("local:" + uuid, "Песня", "Исполнитель", 60, extension);
  if (!track) throw std::runtime_error("refused local track " + uuid);
  return *track;
}

// A track known by its number alone: the audio address is empty, and "source" marks it as a
// catalog entry. Its file name comes from the id, so catalogTrack("5") belongs to "5.mp3".
SavedTrack catalogTrack(const std::string& id, const std::string& title = "Трек") {
  std::optional<SavedTrack> track =
      SavedTrack::make(Json{{"id", id}, {"source", "catalog"}, {"audioUrl", ""}, {"title", title}});
  if (!track) throw std::runtime_error("refused catalog track " + id);
  return *track;
}

// The other kind of numbered track, with an audio address and no "source". The address is built on
// MediaPolicy::origin(), so it follows the policy if the origin changes.
SavedTrack streamTrack(const std::string& id) {
  const std::string audio = MediaPolicy::origin().text() + "/music/audio/" + id + "/0123456789abcdef01234567.mp3";
  std::optional<SavedTrack> track = SavedTrack::make(Json{{"id", id}, {"audioUrl", audio}});
  if (!track) throw std::runtime_error("refused stream track " + id);
  return *track;
}

// Keeps the order of the list, so comparing two results checks the sequence as well as the
// members.
std::vector<std::string> ids(const std::vector<SavedTrack>& tracks) {
  std::vector<std::string> out;
  for (const SavedTrack& track : tracks) out.push_back(track.id());
  return out;
}

// The exact bytes a written index should have; tests compare the file with this text, not with a
// decoded list.
std::string encoded(const std::vector<SavedTrack>& tracks) { return serializeJson(SavedTrack::encodeList(tracks)); }

// A list whose index would be larger than any writer may write.
std::vector<SavedTrack> oversizedLibrary() {
  // Each "ж" takes two bytes in UTF-8, so a title of 300 characters adds 600 bytes per track and
  // the list passes the limit with fewer tracks.
  std::string title;
  for (int i = 0; i < 300; ++i) title += "ж";
  std::vector<SavedTrack> tracks;
  // The whole list is encoded again on each round, so tracks are added a hundred at a time to keep
  // the number of encodings low. The result may pass the limit by up to a hundred tracks, which
  // does not matter to its users.
  while (encoded(tracks).size() <= OfflineCommit::maximumIndexBytes) {
    // The id is taken from the size before the track is added: 1 to 100 in the first round, 101 to
    // 200 in the second. The ids are therefore distinct and have no leading zero.
    for (int i = 0; i < 100; ++i) tracks.push_back(catalogTrack(std::to_string(tracks.size() + 1), title));
  }
  return tracks;
}
// The same stored form that a commit writes, so a recovery test can plant a marker without running
// a commit.
std::string marker(const SavedTrack& track) { return serializeJson(track.stored()); }
std::string markerName(const std::string& uuid) { return ".local-" + uuid + ".pending.json"; }

// A library directory that starts empty; every case works in its own.
class LocalAudioFilesLibrary : public ::testing::Test {
 protected:
  // The helpers of the temporary directory are given both bare names and full paths below it. Its
  // names() lists hidden entries too, which is why a comparison of names also detects leftover
  // staging files and markers.
  [[nodiscard]] const fs::path& directory() const { return dir.path(); }
  [[nodiscard]] fs::path index() const { return dir.path() / "index.json"; }

  TemporaryDirectory dir;
};

// filename()

TEST(LocalAudioFilesFilename, NamesOnlyTracksThatCanHaveAFile) {
  // The three tracks start out valid and are altered through the setter, so it is filename() that
  // has to refuse them and not the construction of the track.
  SavedTrack upperExtension = localTrack(kUuidA, "flac");
  upperExtension.setFileExtension("FLAC");
  SavedTrack noExtension = localTrack(kUuidA, "flac");
  noExtension.setFileExtension(std::nullopt);
  SavedTrack otherExtension = localTrack(kUuidA, "flac");
  otherExtension.setFileExtension("ogg");

  struct Case {
    const char* what;
    SavedTrack track;
    std::optional<std::string> want;
  };
  // The two local rows use different UUIDs and extensions to show that both reach the name. The
  // numbered rows get ".mp3" whichever kind of track they are, and a "ref:" id has no number to
  // name a file with.
  const Case cases[] = {
      {"local flac", localTrack(kUuidA, "flac"), "local-" + kUuidA + ".flac"},
      {"local aiff", localTrack(kUuidB, "aiff"), "local-" + kUuidB + ".aiff"},
      {"stream", streamTrack("123"), "123.mp3"},
      {"catalog reference by number", catalogTrack("123"), "123.mp3"},
      {"16 digits", catalogTrack("1234567890123456"), "1234567890123456.mp3"},
      {"upper-case extension", upperExtension, std::nullopt},
      {"no extension", noExtension, std::nullopt},
      {"extension outside the list", otherExtension, std::nullopt},
      {"page reference", *SavedTrack::make(Json{{"id", "ref:https://soundcloud.com/a/b"},
                                                {"source", "catalog"},
                                                {"audioUrl", ""},
                                                {"url", "https://soundcloud.com/a/b"}}),
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(LocalAudioFiles::filename(c.track), c.want) << c.what;
}

// existing()

TEST_F(LocalAudioFilesLibrary, ExistingAcceptsOnlyRegularFilesOfOneToTwentyMillionBytes) {
  struct Case {
    const char* what;
    // Receives the path where the track's file is expected and puts the case's object there, or
    // nothing.
    std::function<void(const fs::path&)> make;
    bool found;
  };
  // The size limits are tested from both sides: 1 byte and 20,000,000 bytes are found, 0 and
  // 20,000,001 are not. The link points to a file that would itself be accepted, so the refusal
  // can only come from its being a link.
  const Case cases[] = {
      {"one byte", [&](const fs::path& f) { dir.write(f, "x"); }, true},
      {"exactly the maximum", [&](const fs::path& f) { dir.sparse(f, LocalAudioFiles::maximumBytes); }, true},
      {"empty", [&](const fs::path& f) { dir.write(f, ""); }, false},
      {"one byte too many", [&](const fs::path& f) { dir.sparse(f, LocalAudioFiles::maximumBytes + 1); }, false},
      {"a directory", [&](const fs::path& f) { fs::create_directory(f); }, false},
      {"a link to a good file",
       [&](const fs::path& f) { fs::create_symlink(dir.write("target.bin", "x"), f); }, false},
      {"missing", [](const fs::path&) {}, false},
  };
  const SavedTrack track = catalogTrack("123");
  for (const Case& c : cases) {
    const fs::path file = directory() / "123.mp3";
    c.make(file);
    const std::optional<fs::path> found = LocalAudioFiles::existing(track, directory());
    EXPECT_EQ(found.has_value(), c.found) << c.what;
    if (found) {
      EXPECT_EQ(*found, file) << c.what;
    }
    // remove_all because one case leaves a directory. It removes a link without touching its
    // target, and a path that does not exist is no error.
    fs::remove_all(file);
  }
}

TEST_F(LocalAudioFilesLibrary, ExistingNeedsAnAbsoluteDirectoryAndAFileName) {
  dir.write("123.mp3", "x");
  EXPECT_EQ(LocalAudioFiles::existing(catalogTrack("123"), "relative/Offline"), std::nullopt);
  // A web address does not begin with a slash, so as a path it is a relative one and is refused by
  // the same rule.
  EXPECT_EQ(LocalAudioFiles::existing(catalogTrack("123"), "https://example.com/Offline"), std::nullopt);
  SavedTrack noExtension = localTrack(kUuidA);
  dir.write("local-" + kUuidA + ".mp3", "x");
  // The file is found while the track still has its extension. This shows that the empty result
  // below comes from the missing extension and not from a missing file.
  EXPECT_TRUE(LocalAudioFiles::existing(noExtension, directory()));
  noExtension.setFileExtension(std::nullopt);
  EXPECT_EQ(LocalAudioFiles::existing(noExtension, directory()), std::nullopt);
}

// storedBytes()

TEST_F(LocalAudioFilesLibrary, StoredBytesCountsOnlyAudioFilesByName) {
  // The three sizes that count are 1000, 2000 and 4000, so a wrong total tells which file was
  // missed: 5000 would mean the import. Each regular file that must not count has 100,000 bytes
  // and would stand out at once.
  dir.sparse("123.mp3", 1000);
  dir.sparse("local-" + kUuidA + ".flac", 2000);
  dir.sparse("1234567890123456.mp3", 4000);  // 16 digits
  // None of these count:
  dir.sparse("012.mp3", 100'000);                        // leading zero
  dir.sparse("12345678901234567.mp3", 100'000);          // 17 digits
  dir.sparse("123.MP3", 100'000);                        // upper-case extension
  dir.sparse("local-" + kUuidUpper + ".mp3", 100'000);   // upper-case UUID
  dir.sparse("local-" + kUuidA + ".ogg", 100'000);       // extension outside the list
  dir.sparse("index.json", 100'000);                     // the index
  dir.sparse(".import-" + kUuidA + ".mp3", 100'000);     // staging file
  dir.sparse(markerName(kUuidA), 100'000);               // commit marker
  dir.sparse("notes.txt", 100'000);                      // anything else
  // Following the link would add the 1000 bytes of its target and give 8000.
  fs::create_symlink(directory() / "123.mp3", directory() / "456.mp3");  // link
  fs::create_directory(directory() / "789.mp3");                         // directory
  EXPECT_EQ(LocalAudioFiles::storedBytes(directory()), 7000);
}

TEST_F(LocalAudioFilesLibrary, StoredBytesOfAFullLibraryAndOfNoLibrary) {
  // Fourteen files of the largest size pass the quota; sparse files keep that cheap.
  for (int i = 1; i <= 14; ++i) dir.sparse(std::to_string(i) + ".mp3", LocalAudioFiles::maximumBytes);
  // The sum is 280,000,000 bytes against a quota of 268,435,456. Measuring does not stop at the
  // quota; it reports what is there.
  EXPECT_EQ(LocalAudioFiles::storedBytes(directory()), 14 * LocalAudioFiles::maximumBytes);
  EXPECT_GT(LocalAudioFiles::storedBytes(directory()), LocalAudioFiles::quota);

  // Each of these paths fails in its own way, being absent, a regular file or not absolute, and
  // each has to give 0 instead of an exception.
  EXPECT_EQ(LocalAudioFiles::storedBytes(directory() / "missing"), 0);
  EXPECT_EQ(LocalAudioFiles::storedBytes(directory() / "1.mp3"), 0);  // not a directory
  EXPECT_EQ(LocalAudioFiles::storedBytes("relative"), 0);
}

// readIndex()

using State = LocalAudioFiles::Index::State;

TEST_F(LocalAudioFilesLibrary, ReadIndexGivesTheStoredTracksInOrder) {
  // One track of each kind, so the decoder has to accept an entry with an empty address, an
  // imported one and a stream in the same list.
  const std::vector<SavedTrack> tracks{catalogTrack("5"), localTrack(kUuidA, "wav"), streamTrack("7")};
  dir.write("index.json", encoded(tracks));
  const LocalAudioFiles::Index read = LocalAudioFiles::readIndex(index());
  EXPECT_EQ(read.state, State::decoded);
  EXPECT_EQ(ids(read.tracks), ids(tracks));
  // Stops the test here if the count is wrong, since the next line indexes into the list.
  ASSERT_EQ(read.tracks.size(), 3u);
  // The extension has to survive the round trip because a local track's file name is built from
  // it; without it the audio file could not be found again.
  EXPECT_EQ(read.tracks[1].fileExtension(), "wav");
  EXPECT_EQ(dir.names(), std::set<std::string>{"index.json"});
}

TEST_F(LocalAudioFilesLibrary, ReadIndexOfTheLargestIndexAndOfNoIndex) {
  // Padding with spaces reaches the exact byte limit without changing what the JSON means, so this
  // index has to decode. The next test adds one more byte and expects it to be set aside.
  std::string largest = encoded({catalogTrack("5")});
  largest.resize(OfflineCommit::maximumIndexBytes, ' ');  // JSON allows trailing white space
  dir.write("index.json", largest);
  EXPECT_EQ(ids(LocalAudioFiles::readIndex(index()).tracks), std::vector<std::string>{"5"});
  fs::remove(index());
  const LocalAudioFiles::Index none = LocalAudioFiles::readIndex(index());
  EXPECT_EQ(none.state, State::missing);
  EXPECT_TRUE(none.tracks.empty());
  EXPECT_TRUE(dir.names().empty());  // a missing index is nothing to keep
}

TEST_F(LocalAudioFilesLibrary, ReadIndexKeepsAnUnusableIndexAsideAndStartsEmpty) {
  // The valid text the broken variants start from. Each changes one thing, so the refusal can be
  // traced to it.
  const std::string good = encoded({catalogTrack("5")});
  std::string oversized = good;
  oversized.resize(OfflineCommit::maximumIndexBytes + 1, ' ');
  std::string badEntry = good;
  // Inserting at size() - 1 puts the entry just before the closing bracket, so the text remains a
  // well-formed list. The entry is refused for its id: "012" has a leading zero.
  badEntry.insert(badEntry.size() - 1, R"(,{"id":"012","title":"x","artist":"","audioUrl":"","duration":1,)"
                                       R"("cover":"","source":"catalog","url":""})");
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The rows fail at different stages: the size, the JSON syntax, the shape of the list or the
  // fields of one entry. The cut-short text loses its last two bytes, which leaves the JSON
  // unclosed. An empty file counts as an index that was read and did not decode, not as a missing
  // one.
  const Case cases[] = {
      {"one byte too large", oversized},
      {"an object, not a list", R"({"tracks":[]})"},
      {"a list of numbers", "[1,2]"},
      {"an entry with a number id", R"([{"id":5,"title":"x","artist":"","audioUrl":"","duration":1,"cover":""}])"},
      {"one bad entry after a good one", badEntry},
      {"invalid UTF-8 in a title", "[{\"id\":\"5\",\"title\":\"\xff\",\"source\":\"catalog\"}]"},
      {"cut short", good.substr(0, good.size() - 2)},
      {"empty file", ""},
  };
  for (const Case& c : cases) {
    // A new log for each case, so a message from an earlier case cannot satisfy the check below.
    const testing::RecordingLog log;
    dir.write("index.json", c.bytes);
    const LocalAudioFiles::Index read = LocalAudioFiles::readIndex(index());
    EXPECT_EQ(read.state, State::setAside) << c.what;
    EXPECT_TRUE(read.tracks.empty()) << c.what;
    const std::set<std::string> names = dir.names();
    // A single name means the index was renamed, not copied: a copy would leave "index.json"
    // beside it.
    ASSERT_EQ(names.size(), 1u) << c.what;
    const std::string aside = *names.begin();
    EXPECT_TRUE(aside.starts_with("index.json.unreadable-")) << c.what << ": " << aside;
    EXPECT_EQ(dir.read(aside), c.bytes) << c.what;  // every byte kept
    EXPECT_TRUE(log.contains("is unusable: kept as " + aside)) << c.what << ": " << log.text();
    // The next case expects exactly one file after its own read, so the one set aside here has to
    // go first.
    fs::remove(directory() / aside);
  }
}

TEST_F(LocalAudioFilesLibrary, ReadIndexReadsNoMoreThanTheLimitOfAHugeIndex) {
  // 4 GiB of zeros: reading it whole would exhaust memory long before a compare.
  dir.sparse("index.json", std::int64_t{1} << 32);
  // The state follows from the size alone. The file is moved by a rename, so its 4,294,967,296
  // bytes are never copied.
  EXPECT_EQ(LocalAudioFiles::readIndex(index()).state, State::setAside);
  EXPECT_FALSE(fs::exists(index()));
  EXPECT_EQ(dir.names().size(), 1u);
}

// Only bytes that were read and found unusable go aside. Whatever kept them
// from being read may be gone at the next start, which then finds them all.
TEST_F(LocalAudioFilesLibrary, ReadIndexLeavesAnIndexItCouldNotReadWhereItIs) {
  // Three tracks in a known order let the final read prove that the index survived whole and not
  // just that some file is there.
  const std::string stored = encoded({catalogTrack("5"), catalogTrack("6"), catalogTrack("7")});
  struct Case {
    const char* what;
    int error;  // that open() fails with; 0: a directory takes the index's place
  };
  const Case cases[] = {{"every descriptor in use", EMFILE}, {"access refused", EACCES}, {"a directory", 0}};
  for (const Case& c : cases) {
    dir.write("index.json", stored);
    {
      // Optional, because the directory case needs no failing open. It lives in this inner block
      // so that open() works again before the read at the end of the loop, which stands for the
      // next start.
      std::optional<testing::FailingOpen> failing;
      if (c.error != 0) {
        failing.emplace(index(), c.error);
      } else {
        // The real index waits under another name while an empty directory takes its place.
        fs::rename(index(), directory() / "stored");
        fs::create_directory(index());
      }
      // Taken after the obstacle is set up, so the comparison covers what readIndex itself did. It
      // must neither rename the index nor leave anything beside it.
      const std::set<std::string> before = dir.names();
      const LocalAudioFiles::Index read = LocalAudioFiles::readIndex(index());
      EXPECT_EQ(read.state, State::kept) << c.what;
      EXPECT_TRUE(read.tracks.empty()) << c.what;
      EXPECT_EQ(dir.names(), before) << c.what;
    }
    if (c.error == 0) {
      // The directory has to go before the rename, since a file cannot be renamed over a
      // directory. fs::remove is enough because the directory is empty.
      fs::remove(index());
      fs::rename(directory() / "stored", index());
    }
    EXPECT_EQ(ids(LocalAudioFiles::readIndex(index()).tracks), (std::vector<std::string>{"5", "6", "7"})) << c.what;
  }
}

TEST_F(LocalAudioFilesLibrary, ReadIndexKeepsAnUnusableIndexThatCannotBeMovedAside) {
  // Its set-aside name would be longer than a file name may be.
  const fs::path longest = directory() / std::string(230, 'i');
  // The name aside is the index's own name with ".unreadable-" (12 characters) and a UUID (36)
  // added: 230 + 12 + 36 = 278, more than the 255 bytes common file systems allow. The bytes are
  // read and found unusable, but the rename fails, so the state has to be kept and not setAside.
  dir.write(longest, "[1,2]");
  const testing::RecordingLog log;
  EXPECT_EQ(LocalAudioFiles::readIndex(longest).state, State::kept);
  EXPECT_TRUE(log.contains("cannot be moved aside (File name too long): it stays")) << log.text();
  EXPECT_EQ(dir.read(longest), "[1,2]");
  EXPECT_EQ(dir.names().size(), 1u);
}

TEST_F(LocalAudioFilesLibrary, BadIndexSurvivesTheRecoveryThatRewritesTheIndex) {
  // Well-formed JSON with an unacceptable source, so the index is refused by the track rules and
  // not by the parser.
  const std::string bad = R"([{"id":"5","title":"x","source":"nonsense"}])";
  dir.write("index.json", bad);
  const SavedTrack track = localTrack(kUuidA);
  dir.write(markerName(kUuidA), marker(track));
  dir.sparse("local-" + kUuidA + ".mp3", 1000);

  // The order matters: readIndex moves the bad index away first, and only then may recover write a
  // new one under the same name. The other way round, finishing the import would overwrite the
  // only copy.
  const LocalAudioFiles::Index read = LocalAudioFiles::readIndex(index());
  const std::vector<SavedTrack> library = LocalAudioFiles::recover(directory(), index(), read, read.tracks);

  EXPECT_EQ(ids(library), std::vector<std::string>{track.id()});
  EXPECT_EQ(dir.read("index.json"), encoded({track}));
  int kept = 0;
  for (const std::string& name : dir.names()) {
    // The comparison yields 0 or 1, so the sum counts the files set aside that still hold the
    // original bytes. Exactly one is expected.
    if (name.starts_with("index.json.unreadable-")) kept += dir.read(name) == bad;
  }
  EXPECT_EQ(kept, 1);
}

// stage()

class LocalAudioFilesStage : public LocalAudioFilesLibrary {
 protected:
  // The library lives below the test directory so its creation shows.
  [[nodiscard]] fs::path offline() const { return directory() / "Offline"; }
  // Writes `bytes` letters to a file beside the library directory, not in it, so a source never
  // appears in the listing of "Offline".
  [[nodiscard]] fs::path source(const std::string& name, std::size_t bytes) const {
    return dir.write(name, std::string(bytes, 'a'));
  }
  [[nodiscard]] LocalAudioFiles::Staged stage(const fs::path& from,
                                              std::int64_t maximum = LocalAudioFiles::maximumBytes) {
    return LocalAudioFiles::stage(from, offline(), maximum, cancelled);
  }
  // The library holds no staging file (nor anything else).
  void expectNoStagingFile(const char* what) const {
    // The directory may not exist when a file is refused early; listing it is then neither
    // possible nor needed.
    if (fs::exists(offline())) {
      EXPECT_TRUE(dir.names("Offline").empty()) << what;
    }
  }

  // The flag the stage() helper passes on. googletest builds a new object for each test, so
  // setting it in one test does not cancel the copies of another.
  std::atomic<bool> cancelled{false};
};

TEST_F(LocalAudioFilesStage, CopiesIntoAPrivateHiddenStagingFile) {
  // At 65,536 bytes a chunk, 140,000 bytes are copied as 65,536 + 65,536 + 8,928. The letters
  // change at byte 70,000, inside the second chunk, so a chunk that is lost, repeated or out of
  // place changes the content.
  const std::string content = std::string(70'000, 'a') + std::string(70'000, 'b');  // three chunks
  const fs::path from = dir.write("My Song.MP3", content);
  const LocalAudioFiles::Staged staged = stage(from);

  EXPECT_EQ(staged.fileExtension, "mp3");
  EXPECT_EQ(staged.bytes, 140'000);
  EXPECT_EQ(staged.title, "My Song");
  ASSERT_TRUE(staged.id.starts_with("local:")) << staged.id;
  // Skips the six characters of "local:". The same UUID has to appear in the staging file's name,
  // so the later track and its staging copy can be matched.
  const std::string uuid = staged.id.substr(6);
  EXPECT_TRUE(MediaPolicy::localIdentifier(staged.id)) << staged.id;
  EXPECT_EQ(staged.url, offline() / (".import-" + uuid + ".mp3"));
  EXPECT_EQ(dir.read(staged.url), content);
  struct stat status {};
  ASSERT_EQ(::stat(staged.url.c_str(), &status), 0);
  // The mask also covers the set-user-ID, set-group-ID and sticky bits, so the mode has to be
  // exactly 0600.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(dir.read(from), content);  // the source is only read
}

TEST_F(LocalAudioFilesStage, RefusesUnsupportedFilesBeforeCreatingAnything) {
  const fs::path real = source("real.mp3", 1000);
  struct Case {
    const char* what;
    // A function and not a path, so each object is created when its own case runs.
    std::function<fs::path()> make;
    std::int64_t maximum;
  };
  // The rows are refused for their path, type, extension or size before any byte is copied. In the
  // last one the caller allows as much as the whole quota, yet a file of 20,000,001 bytes is
  // refused: the caller's maximum can lower the library's limit but not raise it.
  const Case cases[] = {
      {"ogg", [&] { return source("a.ogg", 1000); }, LocalAudioFiles::maximumBytes},
      {"no extension", [&] { return source("song", 1000); }, LocalAudioFiles::maximumBytes},
      {"a directory", [&] { fs::create_directory(directory() / "album.mp3"); return directory() / "album.mp3"; },
       LocalAudioFiles::maximumBytes},
      {"a link to an mp3", [&] { fs::create_symlink(real, directory() / "link.mp3"); return directory() / "link.mp3"; },
       LocalAudioFiles::maximumBytes},
      {"missing", [&] { return directory() / "gone.mp3"; }, LocalAudioFiles::maximumBytes},
      {"relative path", [&] { return fs::path("real.mp3"); }, LocalAudioFiles::maximumBytes},
      {"web address", [&] { return fs::path("https://example.com/a.mp3"); }, LocalAudioFiles::maximumBytes},
      {"maximum 0", [&] { return real; }, 0},
      {"negative maximum", [&] { return real; }, -1},
      {"empty file", [&] { return source("empty.mp3", 0); }, LocalAudioFiles::maximumBytes},
      {"known size above maximum", [&] { return dir.sparse("big.mp3", 1'000'001); }, 1'000'000},
      {"known size above 20 MB", [&] { return dir.sparse("huge.mp3", LocalAudioFiles::maximumBytes + 1); },
       LocalAudioFiles::quota},
  };
  for (const Case& c : cases) {
    try {
      (void)stage(c.make(), c.maximum);
      // ADD_FAILURE records the failure and goes on, so the remaining cases still run.
      ADD_FAILURE() << c.what << ": staged";
    } catch (const UserError& error) {
      EXPECT_EQ(error.message(), kUnsupported) << c.what;
    }
    // Even the library directory must not appear, so the checks have to come before it is created.
    EXPECT_FALSE(fs::exists(offline())) << c.what;
  }
}

TEST_F(LocalAudioFilesStage, SizeBoundaries) {
  struct Case {
    const char* what;
    std::int64_t bytes;
    std::int64_t maximum;
    std::optional<std::string> error;
  };
  // 128 bytes pass the first check, which asks for at least 1, and are refused only after the
  // copy. A staging file exists by then and has to be removed again. The last row shows that
  // exactly 20,000,000 bytes are accepted when the caller allows more.
  const Case cases[] = {
      {"128 bytes is damaged", 128, LocalAudioFiles::maximumBytes, kDamaged},
      {"129 bytes", 129, LocalAudioFiles::maximumBytes, std::nullopt},
      {"exactly the maximum", 1'000'000, 1'000'000, std::nullopt},
      {"exactly 20 MB", LocalAudioFiles::maximumBytes, LocalAudioFiles::quota, std::nullopt},
  };
  for (const Case& c : cases) {
    const fs::path from = dir.sparse("track.wav", c.bytes);
    try {
      const LocalAudioFiles::Staged staged = stage(from, c.maximum);
      // Fails when the case expected an error but the file was staged.
      EXPECT_FALSE(c.error) << c.what << ": staged";
      EXPECT_EQ(staged.bytes, c.bytes) << c.what;
      EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(staged.url)), c.bytes) << c.what;
      // After a success the staging file belongs to the caller. Removing it lets the check after
      // the handler demand an empty library for successes and failures alike.
      fs::remove(staged.url);
    } catch (const UserError& error) {
      // For a case that expects success, value_or supplies "staged", which no error message
      // equals, so an unexpected refusal fails here and shows its text.
      EXPECT_EQ(error.message(), c.error.value_or("staged")) << c.what;
    }
    expectNoStagingFile(c.what);
  }
}

TEST_F(LocalAudioFilesStage, CancellationStopsTheCopyAndRemovesTheStagingFile) {
  const fs::path from = dir.sparse("long.flac", 5'000'000);
  // The flag is set before the call, which makes the result independent of timing: the first poll
  // sees it, however fast the copy runs.
  cancelled = true;  // seen after the first chunk is read, before anything is written
  EXPECT_THROW((void)stage(from), CancellationError);
  // Without this check the next one could pass for the wrong reason, because it accepts a missing
  // directory.
  ASSERT_TRUE(fs::exists(offline()));  // it got as far as the staging file
  expectNoStagingFile("cancelled");
}

TEST_F(LocalAudioFilesStage, TitlesComeFromTheFileName) {
  struct Case {
    const char* what;
    std::string name;
    std::string title;
  };
  // The first row leaves nothing once the control characters are dropped, so the fixed title takes
  // over. Ordinary spaces are kept, invisible format characters are not, and a byte that is not
  // UTF-8 becomes the replacement character. Only the final extension is cut, so "live.2024.mp3"
  // keeps its year.
  const Case cases[] = {
      {"only controls", "\x01\x02\x1f.mp3", "Локальная запись"},
      {"outer spaces stay", "  Песня  .mp3", "  Песня  "},
      {"format characters dropped", "zero\u200Bwidth\u2060.mp3", "zerowidth"},
      {"only the last extension goes", "live.2024.mp3", "live.2024"},
      {"invalid UTF-8 is replaced", "bad\xff.mp3", "bad\uFFFD"},
      {"no name before the dot", ".m4a.mp3", ".m4a"},
  };
  for (const Case& c : cases) {
    // 200 bytes are enough to pass the check for damaged files, which refuses 128 or fewer.
    const LocalAudioFiles::Staged staged = stage(source(c.name, 200));
    EXPECT_EQ(staged.title, c.title) << c.what;
    fs::remove(staged.url);
  }
}

// commit()

class LocalAudioFilesCommit : public LocalAudioFilesLibrary {
 protected:
  // Recreates what a finished stage() leaves: a staging file whose UUID matches the track's id,
  // beside an index that exists and lists nothing. Tests that expect a refusal look for exactly
  // this state afterwards.
  void SetUp() override {
    staging = dir.write(".import-" + kUuidA + ".mp3", std::string(500, 'a'));
    dir.write("index.json", "[]");
  }

  SavedTrack track = localTrack(kUuidA);
  fs::path staging;
};

TEST_F(LocalAudioFilesCommit, MovesTheFileWritesTheIndexAndLeavesNoMarker) {
  // A track is already listed, so the result shows that the new one goes at the end and that the
  // old entry is written back with it.
  const std::vector<SavedTrack> registered{catalogTrack("5")};
  const std::vector<SavedTrack> library =
      LocalAudioFiles::commit(track, staging, directory(), index(), registered);
  EXPECT_EQ(ids(library), (std::vector<std::string>{"5", track.id()}));
  EXPECT_EQ(dir.read("index.json"), encoded(library));
  // The exact set proves three things at once: the staging file was moved and not copied, the
  // marker is gone, and no side file of the index write remains.
  EXPECT_EQ(dir.names(), (std::set<std::string>{"index.json", "local-" + kUuidA + ".mp3"}));
  EXPECT_EQ(dir.read("local-" + kUuidA + ".mp3"), std::string(500, 'a'));
}

TEST_F(LocalAudioFilesCommit, RefusesTracksThatCannotBeLibraryImports) {
  SavedTrack upper = track;
  upper.setFileExtension("MP3");
  SavedTrack unnamed = track;
  unnamed.setFileExtension(std::nullopt);
  struct Case {
    const char* what;
    SavedTrack track;
    std::vector<SavedTrack> registered;
  };
  // In the first row the track is valid and only the list makes it unacceptable. The two numbered
  // tracks do have library file names, so they are refused for not being local, and the last two
  // for having no file name.
  const Case cases[] = {
      {"already registered", track, {catalogTrack("5"), track}},
      {"a stream", streamTrack("123"), {}},
      {"a catalog reference", catalogTrack("123"), {}},
      {"upper-case extension", upper, {}},
      {"no extension", unnamed, {}},
  };
  for (const Case& c : cases) {
    try {
      (void)LocalAudioFiles::commit(c.track, staging, directory(), index(), c.registered);
      ADD_FAILURE() << c.what << ": committed";
    } catch (const UserError& error) {
      EXPECT_EQ(error.message(), kInvalidLocal) << c.what;
    }
    // The staging file has to survive a refusal, because it still belongs to the caller, and no
    // marker may have been written. The next case uses the same staging file.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"index.json", staging.filename().string()})) << c.what;
    EXPECT_EQ(dir.read("index.json"), "[]") << c.what;
  }
}

TEST_F(LocalAudioFilesCommit, RefusesAMarkerRecoveryCouldNotReadBeforeAnythingMoves) {
  // 300 characters of about 4,000 bytes each: a title of 1.2 MB, larger than any index.
  std::string huge;
  // The bytes CC 81 are a combining acute accent, which joins the letter before it. Each "a" with
  // its 2,000 accents is one character of 1 + 2,000 * 2 = 4,001 bytes, so the title keeps to a
  // limit counted in characters while taking 1,200,300 bytes.
  for (int i = 0; i < 300; ++i) {
    huge += "a";
    for (int j = 0; j < 2000; ++j) huge += "\xcc\x81";
  }
  const SavedTrack tooLarge = *SavedTrack::imported("local:" + kUuidA, huge, "b", 60, "mp3");
  // A marker write would fail here: a non-empty directory cannot be replaced.
  fs::create_directory(directory() / markerName(kUuidA));
  // A file inside makes the directory non-empty; an empty one could be removed and replaced more
  // easily. It also shows afterwards that the obstacle was left alone.
  dir.write(fs::path(markerName(kUuidA)) / "kept", "x");
  try {
    (void)LocalAudioFiles::commit(tooLarge, staging, directory(), index(), {});
    ADD_FAILURE() << "committed";
  } catch (const UserError& error) {
    // The size has to be checked before the write. If the marker were written first, the directory
    // in its place would cause a different error and the handler below would report it.
    EXPECT_EQ(error.message(), kLibraryFull);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "tried to write the marker: " << error.what();
  }
  EXPECT_EQ(dir.names(), (std::set<std::string>{"index.json", staging.filename().string(), markerName(kUuidA)}));
  EXPECT_EQ(dir.read("index.json"), "[]");
}

TEST_F(LocalAudioFilesCommit, TooLargeAnIndexLeavesTheStagingFileAndTheOldIndex) {
  // The marker for this track is small and is written without trouble; the failure comes later,
  // from the install, when the index for the whole list proves too large.
  const std::vector<SavedTrack> registered = oversizedLibrary();
  try {
    (void)LocalAudioFiles::commit(track, staging, directory(), index(), registered);
    FAIL() << "committed";
  } catch (const UserError& error) {
    EXPECT_EQ(error.message(), kLibraryFull);
  }
  // The marker has to be deleted again after the failed install, and the audio must not have been
  // moved, so the caller can still use or delete its staging file.
  EXPECT_EQ(dir.names(), (std::set<std::string>{"index.json", staging.filename().string()}));
  EXPECT_EQ(dir.read("index.json"), "[]");
}

TEST_F(LocalAudioFilesCommit, FailedMovePassesTheErrorOnAndRemovesTheMarker) {
  // With the source gone, the move fails after the marker has been written, which is the moment
  // this test needs.
  fs::remove(staging);
  try {
    (void)LocalAudioFiles::commit(track, staging, directory(), index(), {});
    FAIL() << "committed";
  } catch (const std::system_error& error) {
    // Equality of std::error_code compares the category as well as the number, so the same ENOENT
    // reported in the system category would not match.
    EXPECT_EQ(error.code(), std::error_code(ENOENT, std::generic_category()));
  }
  EXPECT_EQ(dir.names(), std::set<std::string>{"index.json"});
  EXPECT_EQ(dir.read("index.json"), "[]");
}

TEST_F(LocalAudioFilesCommit, MarkerComesFirstAndItsFailureMovesNothing) {
  // A non-empty directory where the marker goes cannot be replaced by a file.
  fs::create_directory(directory() / markerName(kUuidA));
  dir.write(fs::path(markerName(kUuidA)) / "kept", "x");
  EXPECT_THROW((void)LocalAudioFiles::commit(track, staging, directory(), index(), {}), std::system_error);
  // The staging file still has its own name, so the marker is written before the move. In the
  // opposite order a crash between the two steps would leave moved audio with no marker to finish
  // it from.
  EXPECT_EQ(dir.names(), (std::set<std::string>{"index.json", staging.filename().string(), markerName(kUuidA)}));
  EXPECT_EQ(dir.read(staging), std::string(500, 'a'));
  EXPECT_EQ(dir.read("index.json"), "[]");
}

// recover()

class LocalAudioFilesRecover : public LocalAudioFilesLibrary {
 protected:
  void SetUp() override { dir.write("index.json", kSentinel); }

  // After a start that decoded `registered` from the index.
  [[nodiscard]] std::vector<SavedTrack> recover(const std::vector<SavedTrack>& registered) const {
    return LocalAudioFiles::recover(directory(), index(), {State::decoded, registered}, registered);
  }
  // Works with text that is no valid list of tracks because recovery takes the list from its
  // arguments; any rewrite would replace the text and be noticed.
  [[nodiscard]] bool indexUnchanged() const { return dir.read("index.json") == kSentinel; }

  // Stands for the index as it was: recovery rewrites it only when it adds a track.
  static constexpr const char* kSentinel = "[\"as it was\"]";
  // These three names share one UUID, as the staging file, the audio file and the track of a
  // single import do.
  SavedTrack track = localTrack(kUuidA);
  std::string audioName = "local-" + kUuidA + ".mp3";
  std::string stagingName = ".import-" + kUuidA + ".mp3";
};

// Each import left as a crash at that moment would leave it.
TEST_F(LocalAudioFilesRecover, FinishesOrDiscardsAnImportInterruptedInEachState) {
  // Listed but without a file on disk. It has to stay in the result, since recovery takes over the
  // list it is given.
  const SavedTrack other = catalogTrack("5");
  struct Case {
    const char* what;
    std::function<void()> crash;
    bool registered;  // the index already names the track
    bool appended;
    std::set<std::string> remaining;
  };
  // The names are copied to local variables so that the actions and the expected sets below can
  // share them.
  const std::string audio = audioName, staged = stagingName, mark = markerName(kUuidA);
  // The rows follow the order of an import: staging copy, marker, move, index, removal of the
  // marker. Until the move the import is discarded, even when both the marker and the staging copy
  // are there. Once the audio is in place and marked, it is finished. When the index already names
  // the track, only the marker is left to remove.
  const Case cases[] = {
      {"staging", [&] { dir.sparse(staged, 5000); }, false, false, {"index.json"}},
      {"marked", [&] { dir.sparse(staged, 5000); dir.write(mark, marker(track)); }, false, false, {"index.json"}},
      {"moved", [&] { dir.write(mark, marker(track)); dir.sparse(audio, 5000); }, false, true,
       {"index.json", audio}},
      {"indexed", [&] { dir.write(mark, marker(track)); dir.sparse(audio, 5000); }, true, false,
       {"index.json", audio}},
      {"done", [&] { dir.sparse(audio, 5000); }, true, false, {"index.json", audio}},
  };
  for (const Case& c : cases) {
    c.crash();
    std::vector<SavedTrack> registered{other};
    // Stands for a crash after the index write: the list handed over already has the track, and it
    // must not appear twice.
    if (c.registered) registered.push_back(track);
    const std::vector<SavedTrack> library = recover(registered);

    std::vector<SavedTrack> want = registered;
    if (c.appended) want.push_back(track);
    EXPECT_EQ(ids(library), ids(want)) << c.what;
    if (c.appended) {
      EXPECT_EQ(dir.read("index.json"), encoded(want)) << c.what;
    } else {
      // The index is left alone when nothing is added, so a start with nothing to finish does not
      // risk a write.
      EXPECT_TRUE(indexUnchanged()) << c.what;
    }
    EXPECT_EQ(dir.names(), c.remaining) << c.what;

    // names() returns a set made before the loop begins, so removing files does not disturb the
    // iteration. It includes the index, which is why the sentinel is written again.
    for (const std::string& name : dir.names()) fs::remove(directory() / name);
    dir.write("index.json", kSentinel);
  }
}

TEST_F(LocalAudioFilesRecover, LeavesMarkersItCannotTrust) {
  const std::string mark = markerName(kUuidA);
  // The added spaces leave the JSON valid, so the size is the only reason to refuse this marker.
  std::string padded = marker(track);
  padded.resize(OfflineCommit::maximumIndexBytes + 1, ' ');
  struct Case {
    const char* what;
    std::string name;
    std::function<void(const fs::path&)> write;
  };
  // Each row is wrong in one respect. The link leads to a marker that would be accepted as a
  // regular file, and in the third row the content is good but belongs to kUuidA while the name
  // says kUuidB.
  const Case cases[] = {
      {"larger than any index", mark, [&](const fs::path& f) { dir.write(f, padded); }},
      {"a link to a good marker", mark,
       [&](const fs::path& f) { fs::create_symlink(dir.write("elsewhere.json", marker(track)), f); }},
      {"names another UUID", markerName(kUuidB), [&](const fs::path& f) { dir.write(f, marker(track)); }},
      {"not a local track", mark, [&](const fs::path& f) { dir.write(f, marker(catalogTrack("123"))); }},
      {"a list, not one track", mark, [&](const fs::path& f) { dir.write(f, encoded({track})); }},
      {"invalid UTF-8", mark,
       [&](const fs::path& f) {
         std::string bad = marker(track);
         // "П" takes two bytes in UTF-8, and exactly those two are replaced, so the rest of the
         // JSON is intact. This relies on the title being stored as plain UTF-8: if it were
         // escaped, find() would return npos and replace() would throw.
         bad.replace(bad.find("Песня"), 2, "\xff\xfe");
         dir.write(f, bad);
       }},
      {"not JSON", mark, [&](const fs::path& f) { dir.write(f, "{\"id\":"); }},
      {"a directory", mark, [&](const fs::path& f) { fs::create_directory(f); }},
  };
  for (const Case& c : cases) {
    // The audio is in place and small, so a marker that was accepted would add the track. The
    // refusal is therefore due to the marker itself.
    dir.sparse(audioName, 5000);
    c.write(directory() / c.name);
    const std::set<std::string> before = dir.names();
    EXPECT_EQ(ids(recover({})), std::vector<std::string>{}) << c.what;
    EXPECT_TRUE(indexUnchanged()) << c.what;
    // The audio has to stay as well as the marker. In the third case the marker's name points to
    // another UUID and only its content names this file, and that is enough to keep it.
    EXPECT_EQ(dir.names(), before) << c.what;

    for (const std::string& name : dir.names()) fs::remove_all(directory() / name);
    dir.write("index.json", kSentinel);
  }
}

TEST_F(LocalAudioFilesRecover, AcceptsAMarkerAsLargeAsTheLargestIndex) {
  std::string padded = marker(track);
  // Exactly at the limit, where the padded marker of the previous test has one byte more. A commit
  // may write a marker of this size, so recovery has to read it.
  padded.resize(OfflineCommit::maximumIndexBytes, ' ');
  dir.write(markerName(kUuidA), padded);
  dir.sparse(audioName, 5000);
  EXPECT_EQ(ids(recover({})), std::vector<std::string>{track.id()});
  EXPECT_EQ(dir.names(), (std::set<std::string>{"index.json", audioName}));
}

TEST_F(LocalAudioFilesRecover, FinishesAnImportWithTheLongestTagsTheMetadataRulesAllow) {
  // 300 characters of 13 bytes each ("a" and six combining acute accents):
  // 3,900 bytes, within the 4,096 the metadata rules read, so both tags keep it.
  std::string longest;
  for (int i = 0; i < 300; ++i) {
    longest += "a";
    for (int j = 0; j < 6; ++j) longest += "\xcc\x81";
  }
  const ImportedAudioMetadata tags(longest, longest, "file");
  // If the metadata rules shortened either tag, the marker would be smaller and the rest of the
  // test would prove nothing, so it stops here.
  ASSERT_EQ(tags.title, longest);
  ASSERT_EQ(tags.artist, longest);
  const SavedTrack imported = *SavedTrack::imported("local:" + kUuidA, tags.title, tags.artist, 60, "mp3");
  // The two tags alone take 2 * 3,900 = 7,800 bytes, and the other fields and the JSON syntax come
  // on top.
  ASSERT_GT(marker(imported).size(), 7800u);
  // The crash came after the move, before the index write.
  dir.write(markerName(kUuidA), marker(imported));
  dir.sparse(audioName, 5000);
  const std::vector<SavedTrack> recovered = recover({});
  ASSERT_EQ(ids(recovered), std::vector<std::string>{imported.id()});
  // The full title has to come back, so finishing the import must not cut it short.
  EXPECT_EQ(recovered[0].title(), longest);
  EXPECT_EQ(dir.names(), (std::set<std::string>{"index.json", audioName}));
}

TEST_F(LocalAudioFilesRecover, AMarkerWhoseAudioNeverArrivedGoesAndOneWithABadAudioFileStays) {
  dir.write(markerName(kUuidA), marker(track));
  // Neither audio nor a staging copy exists, so nothing can ever complete this commit and the
  // marker is removed.
  EXPECT_TRUE(recover({}).empty());
  EXPECT_EQ(dir.names(), std::set<std::string>{"index.json"});
  EXPECT_TRUE(indexUnchanged());

  // A file is there, but not one the library takes: left for a later look.
  dir.write(markerName(kUuidA), marker(track));
  // An empty file has the right name but fails the rule of at least 1 byte. The import is neither
  // finished nor discarded: marker, file and index all stay as they are.
  dir.write(audioName, "");
  EXPECT_TRUE(recover({}).empty());
  EXPECT_EQ(dir.names(), (std::set<std::string>{"index.json", audioName, markerName(kUuidA)}));
  EXPECT_TRUE(indexUnchanged());
}

TEST_F(LocalAudioFilesRecover, AddsATrackOnlyWithinTheQuota) {
  // Thirteen listed downloads of 20,000,000 bytes leave 8,435,456 bytes of the quota.
  std::vector<SavedTrack> registered;
  // These tracks use up 13 * 20,000,000 = 260,000,000 of the 268,435,456 bytes.
  for (int i = 1; i <= 13; ++i) {
    registered.push_back(catalogTrack(std::to_string(i)));
    dir.sparse(std::to_string(i) + ".mp3", LocalAudioFiles::maximumBytes);
  }
  // Not listed, so it does not count here (unlike storedBytes).
  dir.sparse("99.mp3", LocalAudioFiles::maximumBytes);
  struct Case {
    std::int64_t own;
    bool appended;
  };
  // 260,000,000 + 8,435,456 is exactly the quota and is accepted; one byte more is not.
  const Case cases[] = {{8'435'456, true}, {8'435'457, false}};
  for (const Case& c : cases) {
    // The first case rewrites the index and uses up the marker, so both are laid out again for the
    // second.
    dir.write("index.json", kSentinel);
    dir.write(markerName(kUuidA), marker(track));
    dir.sparse(audioName, c.own);
    const std::vector<SavedTrack> library = recover(registered);
    EXPECT_EQ(library.size(), registered.size() + (c.appended ? 1 : 0)) << c.own;
    // A marker refused for lack of space stays, so a later start can finish the import once other
    // tracks have been removed.
    EXPECT_EQ(fs::exists(directory() / markerName(kUuidA)), !c.appended) << c.own;
    EXPECT_EQ(indexUnchanged(), !c.appended) << c.own;
    EXPECT_TRUE(fs::exists(directory() / audioName)) << c.own;  // never deleted
  }
}

TEST_F(LocalAudioFilesRecover, SkipsATrackThatWouldMakeTheIndexTooLarge) {
  // The list is over the index limit before anything is added. Recovery has to return it unchanged
  // and leave the marker, not fail or drop tracks.
  const std::vector<SavedTrack> registered = oversizedLibrary();
  dir.write(markerName(kUuidA), marker(track));
  dir.sparse(audioName, 5000);
  EXPECT_EQ(recover(registered).size(), registered.size());
  EXPECT_TRUE(indexUnchanged());
  EXPECT_TRUE(fs::exists(directory() / markerName(kUuidA)));
}

TEST_F(LocalAudioFilesRecover, FinishesSeveralImportsIntoOneList) {
  const SavedTrack second = localTrack(kUuidB, "flac");
  dir.write(markerName(kUuidA), marker(track));
  dir.sparse(audioName, 5000);
  dir.write(markerName(kUuidB), marker(second));
  dir.sparse("local-" + kUuidB + ".flac", 6000);
  const std::vector<SavedTrack> library = recover({catalogTrack("5")});
  ASSERT_EQ(library.size(), 3u);
  EXPECT_EQ(library[0].id(), "5");
  // The order of the two added tracks is not fixed, because a directory may list its entries in
  // any order; the test compares them as a set. The track that was already listed has to stay
  // first.
  const std::set<std::string> added{library[1].id(), library[2].id()};
  EXPECT_EQ(added, (std::set<std::string>{track.id(), second.id()}));
  // Whatever the order, the written index must match the returned list, or the next start would
  // show another library than this one.
  EXPECT_EQ(dir.read("index.json"), encoded(library));
  EXPECT_EQ(dir.names(), (std::set<std::string>{"index.json", audioName, "local-" + kUuidB + ".flac"}));
}

TEST_F(LocalAudioFilesRecover, DeletesOnlyRealStagingSideAndDownloadFiles) {
  dir.sparse(".import-" + kUuidA + ".mp3", 10);
  dir.sparse(".import-" + kUuidB + ".aiff", 10);
  dir.sparse(".write-" + kUuidA + ".tmp", 10);  // an index or marker write a crash cut off
  dir.sparse(".download-aZ09xY", 10);           // a download a crash cut off
  // Each name misses the pattern in one respect, or matches it without being a regular file. None
  // of them is a library audio name either, so the removal of unnamed audio does not touch them.
  const std::set<std::string> kept{
      "index.json",
      ".import-" + kUuidUpper + ".mp3",  // upper-case UUID
      ".import-" + kUuidA + ".ogg",      // extension outside the list
      ".import-" + kUuidB + ".wav",      // a link
      "import-" + kUuidA + ".mp3",       // not hidden
      ".write-" + kUuidUpper + ".tmp",   // upper-case UUID
      ".write-" + kUuidB + ".tmp",       // a directory
      ".write-x.tmp",                    // no UUID
      ".download-aZ09x",                 // not a temporary file's name
  };
  dir.sparse(".import-" + kUuidUpper + ".mp3", 10);
  dir.sparse(".import-" + kUuidA + ".ogg", 10);
  // The target is an ordinary file of the directory and has to survive too, which is why it is
  // added to the expected names below.
  fs::create_symlink(dir.sparse("target", 10), directory() / (".import-" + kUuidB + ".wav"));
  dir.sparse("import-" + kUuidA + ".mp3", 10);
  dir.sparse(".write-" + kUuidUpper + ".tmp", 10);
  fs::create_directory(directory() / (".write-" + kUuidB + ".tmp"));
  dir.sparse(".write-x.tmp", 10);
  dir.sparse(".download-aZ09x", 10);
  std::set<std::string> want = kept;
  want.insert("target");
  EXPECT_TRUE(recover({}).empty());
  EXPECT_EQ(dir.names(), want);
  EXPECT_TRUE(indexUnchanged());
}

TEST_F(LocalAudioFilesRecover, ADirectoryThatCannotBeListedChangesNothing) {
  const std::vector<SavedTrack> registered{catalogTrack("5")};
  const LocalAudioFiles::Index read{State::decoded, registered};
  // The index file itself stands in for the directory, so listing it fails although the path
  // exists. The list comes back unchanged, and an error does not turn into an empty library.
  EXPECT_EQ(ids(LocalAudioFiles::recover(directory() / "index.json", index(), read, registered)), ids(registered));
  EXPECT_EQ(ids(LocalAudioFiles::recover(directory() / "missing", index(), read, registered)), ids(registered));
  EXPECT_TRUE(indexUnchanged());
}

TEST_F(LocalAudioFilesRecover, AfterAnIndexThatWasNotReadNothingChanges) {
  // This and the next three files would each cause a change after a decoded index: an import to
  // finish, a staging copy to delete and a download that nothing names.
  dir.write(markerName(kUuidA), marker(track));
  dir.sparse(audioName, 5000);
  dir.sparse(stagingName, 10);
  dir.sparse("7.mp3", 10);
  const std::set<std::string> before = dir.names();
  // The state alone has to hold recovery back. The list is empty because the index could not be
  // read, so acting on it would delete audio that the index may well name.
  EXPECT_TRUE(LocalAudioFiles::recover(directory(), index(), {State::kept, {}}, {}).empty());
  EXPECT_EQ(dir.names(), before);
  EXPECT_TRUE(indexUnchanged());
}

// A crash between the two writes of a removal (index, then file) or of a
// download (file, then index) leaves audio that nothing names, and that would
// count toward the quota for ever.
TEST_F(LocalAudioFilesRecover, DeletesAudioThatNeitherTheIndexNorAMarkerNames) {
  const SavedTrack listed = catalogTrack("5");
  const SavedTrack emptyFile = catalogTrack("6");  // in the index, but its file is not one the library takes
  dir.sparse("5.mp3", 1000);
  dir.write("6.mp3", "");
  dir.sparse("7.mp3", 2000);                      // gone from the index, never unlinked
  dir.sparse("local-" + kUuidA + ".flac", 4000);  // the same for an import
  // The marker's content is useless, but its file name still carries the UUID, and that has to
  // protect the audio file with the same UUID.
  dir.write(markerName(kUuidB), "{");             // a marker nobody can read still names its files
  dir.sparse("local-" + kUuidB + ".m4a", 8000);
  fs::create_symlink(directory() / "5.mp3", directory() / "8.mp3");  // never a library file
  fs::create_directory(directory() / "9.mp3");
  // The expected listing is everything laid out so far, less the two files that nothing names.
  std::set<std::string> want = dir.names();
  want.erase("7.mp3");
  want.erase("local-" + kUuidA + ".flac");

  // The index names both tracks, while the list kept from it has just the one whose file is
  // usable. What may be deleted is decided by the index, so the empty "6.mp3" stays although its
  // track is no longer in the list.
  const LocalAudioFiles::Index read{State::decoded, {listed, emptyFile}};
  EXPECT_EQ(ids(LocalAudioFiles::recover(directory(), index(), read, {listed})), ids({listed}));
  EXPECT_EQ(dir.names(), want);
  EXPECT_TRUE(indexUnchanged());
  // The two kept audio files with content are counted: 1000 from the listed download and 8000 from
  // the import with the unreadable marker. The empty file adds 0, and the link and the directory
  // do not count.
  EXPECT_EQ(LocalAudioFiles::storedBytes(directory()), 1000 + 8000);
}

// After a lost index such files may be all that is left of the library: they
// stay at that start and at every later one, whose index no longer names them.
TEST_F(LocalAudioFilesRecover, KeepsUnnamedAudioOnceTheIndexMayHaveBeenLost) {
  const std::string aside = "index.json.unreadable-" + kUuidB;
  struct Case {
    const char* what;
    State state;
    // Brings the index into the state that the case passes to recovery, so the directory and the
    // state agree.
    std::function<void()> lose;
  };
  // In the first case nothing has been set aside yet, and recovery has to leave its own record. In
  // the other two the set-aside file is already there; in the last one it outweighs the fact that
  // the index now decodes.
  const Case cases[] = {
      {"no index", State::missing, [&] { fs::remove(index()); }},
      {"the index set aside now", State::setAside, [&] { fs::rename(index(), directory() / aside); }},
      {"an index set aside at an earlier start", State::decoded, [&] { dir.write(aside, "[bad]"); }},
  };
  for (const Case& c : cases) {
    dir.sparse("7.mp3", 2000);
    c.lose();
    EXPECT_TRUE(LocalAudioFiles::recover(directory(), index(), {c.state, {}}, {}).empty()) << c.what;
    EXPECT_TRUE(fs::exists(directory() / "7.mp3")) << c.what;
    // The later start: an index has been written meanwhile, decodes and does not name "7.mp3".
    // Without the record of the loss, this second recovery would delete the file.
    dir.write("index.json", "[]");
    EXPECT_TRUE(recover({}).empty()) << c.what;
    EXPECT_TRUE(fs::exists(directory() / "7.mp3")) << c.what;

    for (const std::string& name : dir.names()) fs::remove(directory() / name);
    dir.write("index.json", kSentinel);
  }
}

TEST_F(LocalAudioFilesRecover, AMissingIndexBesideUnnamedAudioLeavesAnEmptyRecordOfTheLoss) {
  fs::remove(index());
  // A staging copy is not saved audio. It is deleted and gives no reason to record a loss, so a
  // first start with an empty library stays free of such files.
  dir.sparse(stagingName, 10);
  EXPECT_TRUE(LocalAudioFiles::recover(directory(), index(), {State::missing, {}}, {}).empty());
  EXPECT_TRUE(dir.names().empty());  // nothing to keep, nothing recorded

  dir.sparse("7.mp3", 2000);
  const testing::RecordingLog log;
  EXPECT_TRUE(LocalAudioFiles::recover(directory(), index(), {State::missing, {}}, {}).empty());
  const std::set<std::string> names = dir.names();
  ASSERT_EQ(names.size(), 2u);
  // The set is sorted and "7" comes before "i", so the record is the last of the two names.
  const std::string record = *names.rbegin();
  EXPECT_TRUE(record.starts_with("index.json.unreadable-")) << record;
  // The record holds no data because there was no index to save; its name alone tells later starts
  // not to delete unnamed audio.
  EXPECT_EQ(dir.read(record), "");
  EXPECT_TRUE(log.contains("is missing beside saved audio: " + record + " records the loss")) << log.text();
}

// The three steps of an import, end to end.
TEST_F(LocalAudioFilesLibrary, StagedFileCommitsIntoTheLibrary) {
  const fs::path from = dir.write("Picked.flac", std::string(1000, 'z'));
  std::atomic<bool> cancelled{false};
  // This directory does not exist yet; stage() has to create it, and commit() then writes the
  // first index there.
  const fs::path offline = directory() / "Offline";
  const LocalAudioFiles::Staged staged =
      LocalAudioFiles::stage(from, offline, LocalAudioFiles::maximumBytes, cancelled);
  // The id and the extension come from the staged file, so the library name built from them uses
  // the same UUID as the staging file.
  const std::optional<SavedTrack> track =
      SavedTrack::imported(staged.id, staged.title, "Исполнитель", 30, staged.fileExtension);
  ASSERT_TRUE(track);
  const std::vector<SavedTrack> library =
      LocalAudioFiles::commit(*track, staged.url, offline, offline / "index.json", {});
  EXPECT_EQ(ids(library), std::vector<std::string>{staged.id});
  const LocalAudioFiles::Index read = LocalAudioFiles::readIndex(offline / "index.json");
  EXPECT_EQ(ids(read.tracks), ids(library));
  EXPECT_TRUE(LocalAudioFiles::existing(*track, offline));
  EXPECT_EQ(LocalAudioFiles::storedBytes(offline), 1000);
  // A start after a completed import has nothing to do: the index names the audio, so it is not
  // deleted, and the bytes in use stay at 1000.
  EXPECT_EQ(ids(LocalAudioFiles::recover(offline, offline / "index.json", read, library)), ids(library));
  EXPECT_EQ(LocalAudioFiles::storedBytes(offline), 1000);
}

}  // namespace
}  // namespace harmonova
