// The offline library's readers of its own files, which a crash or another
// program may have left in any state: the index and the commit markers.
#include <filesystem>
#include <string>

#include "fuzz_check.h"
#include "library/local_audio_files.h"
#include "testing/temporary_directory.h"

using namespace harmonova;

namespace {

const std::string kUuid = "0123abcd-4567-89ef-0123-456789abcdef";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  {
    const testing::TemporaryDirectory dir;
    const std::filesystem::path index = dir.write("index.json", input);
    const LocalAudioFiles::Index read = LocalAudioFiles::readIndex(index);
    for (const SavedTrack& track : read.tracks) {
      fuzz::check(SavedTrack::fromStored(track.stored()).stored() == track.stored(), "an indexed track round-trips");
    }
    fuzz::check((read.state == LocalAudioFiles::Index::State::decoded) == std::filesystem::exists(index),
                "only a usable index stays where it is");
  }

  // The same bytes as the marker of an import cut off after its move.
  const testing::TemporaryDirectory dir;
  const std::filesystem::path index = dir.path() / "index.json";
  dir.write(".local-" + kUuid + ".pending.json", input);
  dir.write("local-" + kUuid + ".mp3", std::string(200, 'a'));
  const std::vector<SavedTrack> recovered = LocalAudioFiles::recover(dir.path(), index, {}, {});
  fuzz::check(recovered.size() <= 1, "one marker adds at most one track");
  for (const SavedTrack& track : recovered) {
    fuzz::check(track.isLocal() && track.id() == "local:" + kUuid, "a recovered track is the marker's import");
    fuzz::check(LocalAudioFiles::readIndex(index).tracks.size() == 1, "the recovered track is in the index");
  }
  return 0;
}
