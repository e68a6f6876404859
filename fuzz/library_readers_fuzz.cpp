// The offline library's readers of its own files, which a crash or another
// program may have left in any state: the index and the commit markers.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.h"
#include "library/local_audio_files.h"

using namespace harmonova;

namespace {

namespace fs = std::filesystem;

const std::string kUuid = "0123abcd-4567-89ef-0123-456789abcdef";

const fs::path& directory() {
  static const fs::path made = [] {
    std::string pattern = (fs::temp_directory_path() / "harmonova-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  static const bool removedAtExit = [] {
    return std::atexit([] {
      std::error_code ignored;
      fs::remove_all(made, ignored);
    }) == 0;
  }();
  (void)removedAtExit;
  return made;
}

void write(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  const fs::path& dir = directory();
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  const fs::path index = dir / "index.json";

  write(index, input);
  const std::vector<SavedTrack> listed = LocalAudioFiles::readIndex(index);
  for (const SavedTrack& track : listed) {
    fuzz::check(SavedTrack::fromStored(track.stored()).stored() == track.stored(), "an indexed track round-trips");
  }
  fuzz::check(listed.empty() || fs::exists(index), "a usable index stays where it is");

  // The same bytes as the marker of an import cut off after its move.
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  write(dir / (".local-" + kUuid + ".pending.json"), input);
  write(dir / ("local-" + kUuid + ".mp3"), std::string(200, 'a'));
  const std::vector<SavedTrack> recovered = LocalAudioFiles::recover(dir, index, {});
  fuzz::check(recovered.size() <= 1, "one marker adds at most one track");
  for (const SavedTrack& track : recovered) {
    fuzz::check(track.isLocal() && track.id() == "local:" + kUuid, "a recovered track is the marker's import");
    fuzz::check(LocalAudioFiles::readIndex(index).size() == 1, "the recovered track is in the index");
  }
  return 0;
}
