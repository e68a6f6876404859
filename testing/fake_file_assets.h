// FakeFileAssets: media assets of files for tests. Each path gets the script
// the test gave it (or the default one): whether it plays, its duration, its
// audio tracks and its common metadata, or an error for every load.
//
// Loads finish on a later loop turn, or, for a script that holds them, when the
// test calls release() or the caller cancelLoading(). cancelLoading() may be
// called from any thread: it posts to the loop, which then ends every load
// pending at that turn with CancellationError.
//
// Test thread only otherwise; the loop must outlive the assets.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_asset.h"
#include "runtime/main_loop.h"

namespace harmonova::testing {

class FakeFileAsset final : public FileAsset, public std::enable_shared_from_this<FakeFileAsset> {
 public:
  struct Metadata {
    MetadataItem::Key key = MetadataItem::Key::other;
    std::optional<std::string> value{};
  };
  struct Script {
    bool playable = true;
    double duration = 180;
    std::size_t audioTracks = 1;
    std::vector<Metadata> metadata{};
    // Every load (of the asset and of its metadata values) throws it.
    std::exception_ptr error{};
    // Loads wait for release() or cancelLoading().
    bool hold = false;
  };

  FakeFileAsset(MainLoop& loop, std::filesystem::path path, Script script);

  [[nodiscard]] Task<bool> loadPlayable() override;
  [[nodiscard]] Task<double> loadDuration() override;
  [[nodiscard]] Task<std::vector<std::shared_ptr<AudioTrack>>> loadAudioTracks() override;
  [[nodiscard]] Task<std::vector<std::shared_ptr<MetadataItem>>> loadCommonMetadata() override;
  void cancelLoading() override;

  // Test controls.
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  // Finishes every held load.
  void release();
  // Loads started, of the asset and its metadata values together.
  [[nodiscard]] std::size_t loadsStarted() const noexcept { return loadsStarted_; }
  [[nodiscard]] std::size_t loadsPending() const noexcept { return pending_.size(); }
  [[nodiscard]] std::size_t cancelLoadingCalls() const noexcept { return cancelLoadingCalls_.load(); }

  // For the metadata items: one load whose value `value` gives.
  template <class T>
  [[nodiscard]] Task<T> load(std::function<T()> value);

 private:
  // Ends every pending load: with `error`, or with the script's outcome.
  void complete(std::exception_ptr error);

  MainLoop& loop_;
  std::filesystem::path path_;
  Script script_;
  std::map<std::uint64_t, std::function<void(std::exception_ptr)>> pending_;
  std::uint64_t nextLoad_ = 1;
  std::size_t loadsStarted_ = 0;
  std::atomic<std::size_t> cancelLoadingCalls_{0};
};

class FakeFileAssets final : public FileAssets {
 public:
  explicit FakeFileAssets(MainLoop& loop) : loop_(loop) {}

  [[nodiscard]] std::shared_ptr<FileAsset> open(const std::filesystem::path& path) override;

  // Test controls.
  // The script of the assets opened for `path` from now on.
  void script(const std::filesystem::path& path, FakeFileAsset::Script script) { scripts_[path] = std::move(script); }
  // The script of every other path.
  void setDefaultScript(FakeFileAsset::Script script) { default_ = std::move(script); }
  // Every asset opened, in order.
  [[nodiscard]] const std::vector<std::shared_ptr<FakeFileAsset>>& opened() const noexcept { return opened_; }

 private:
  MainLoop& loop_;
  std::map<std::filesystem::path, FakeFileAsset::Script> scripts_;
  FakeFileAsset::Script default_;
  std::vector<std::shared_ptr<FakeFileAsset>> opened_;
};

}  // namespace harmonova::testing
