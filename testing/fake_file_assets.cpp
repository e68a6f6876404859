/*
 * Plays back scripted answers as asynchronous file loads. Each load parks a completion in pending_
 * and suspends until complete() is called by a posted turn, release() or cancelLoading(); only
 * then does it throw or produce its value. complete() finishes all the loads waiting at that
 * moment.
 */
#include "testing/fake_file_assets.h"

#include <utility>

#include "runtime/await_callback.h"
#include "runtime/cancellation.h"
#include "testing/fake_system_player.h"

namespace harmonova::testing {
namespace {

// Loads its value through the asset, so the asset's hold, error and cancellation apply to it too.
// Its shared pointer keeps the asset alive.
class FakeMetadataItem final : public MetadataItem {
 public:
  FakeMetadataItem(std::shared_ptr<FakeFileAsset> asset, FakeFileAsset::Metadata metadata)
      : asset_(std::move(asset)), metadata_(std::move(metadata)) {}

  [[nodiscard]] Key commonKey() const override { return metadata_.key; }
  [[nodiscard]] Task<std::optional<std::string>> loadStringValue() override {
    return asset_->load<std::optional<std::string>>([value = metadata_.value] { return value; });
  }

 private:
  std::shared_ptr<FakeFileAsset> asset_;
  FakeFileAsset::Metadata metadata_;
};

}  // namespace

FakeFileAsset::FakeFileAsset(MainLoop& loop, std::filesystem::path path, Script script)
    : loop_(loop), path_(std::move(path)), script_(std::move(script)) {}

template <class T>
Task<T> FakeFileAsset::load(std::function<T()> value) {
  // Held in the coroutine across the suspension, because the code below uses this and the caller
  // may drop its own pointer meanwhile.
  const std::shared_ptr<FakeFileAsset> self = shared_from_this();
  ++loadsStarted_;
  const std::uint64_t id = nextLoad_++;
  auto start = [this, id](std::function<void(std::exception_ptr)> done) {
    // Registered before anything is posted, so the completing turn finds it. With hold set,
    // nothing is posted and the load waits for release() or a cancel.
    pending_.emplace(id, std::move(done));
    if (!script_.hold) {
      loop_.post([weak = weak_from_this()] {
        if (auto asset = weak.lock()) asset->complete(nullptr);
      });
    }
  };
  std::exception_ptr error;
  try {
    error = co_await awaitCallback<std::exception_ptr>(start);
  } catch (const CancellationError&) {
    // Removes the abandoned wait, so a later complete() doesn't call its completion. If complete()
    // already took it, this does nothing.
    pending_.erase(id);
    throw;
  }
  // An error passed to complete() wins over the scripted one, so a cancelled load reports
  // cancellation even when the script has an error.
  if (error) std::rethrow_exception(error);
  if (script_.error) std::rethrow_exception(script_.error);
  co_return value();
}

Task<bool> FakeFileAsset::loadPlayable() {
  return load<bool>([playable = script_.playable] { return playable; });
}

Task<double> FakeFileAsset::loadDuration() {
  return load<double>([duration = script_.duration] { return duration; });
}

Task<std::vector<std::shared_ptr<AudioTrack>>> FakeFileAsset::loadAudioTracks() {
  return load<std::vector<std::shared_ptr<AudioTrack>>>([count = script_.audioTracks] {
    std::vector<std::shared_ptr<AudioTrack>> tracks;
    for (std::size_t i = 0; i < count; ++i) tracks.push_back(std::make_shared<FakeAudioTrack>(i));
    return tracks;
  });
}

Task<std::vector<std::shared_ptr<MetadataItem>>> FakeFileAsset::loadCommonMetadata() {
  // Reads the script when the load finishes, which is valid because load() keeps the asset alive
  // until then.
  return load<std::vector<std::shared_ptr<MetadataItem>>>([this] {
    std::vector<std::shared_ptr<MetadataItem>> items;
    for (const Metadata& m : script_.metadata) items.push_back(std::make_shared<FakeMetadataItem>(shared_from_this(), m));
    return items;
  });
}

void FakeFileAsset::cancelLoading() {
  ++cancelLoadingCalls_;
  // The cancellation arrives on a later turn and does nothing if no load is waiting by then or the
  // asset is gone.
  loop_.post([weak = weak_from_this()] {
    if (auto asset = weak.lock()) asset->complete(std::make_exception_ptr(CancellationError()));
  });
}

void FakeFileAsset::release() { complete(nullptr); }

void FakeFileAsset::complete(std::exception_ptr error) {
  // Takes the map out first, so a completion that starts or cancels a load changes pending_ and
  // not the map being walked.
  auto pending = std::exchange(pending_, {});
  for (auto& [id, done] : pending) done(error);
}

std::shared_ptr<FileAsset> FakeFileAssets::open(const std::filesystem::path& path) {
  auto found = scripts_.find(path);
  // Each open makes a new asset with its own copy of the script, so later changes to the scripts
  // don't reach it. A path without a script gets the default.
  auto asset = std::make_shared<FakeFileAsset>(loop_, path, found != scripts_.end() ? found->second : default_);
  opened_.push_back(asset);
  return asset;
}

}  // namespace harmonova::testing
