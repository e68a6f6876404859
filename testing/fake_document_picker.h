// FakeDocumentPicker: a document picker the test answers for the user.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/document_picker.h"
#include "platform/sheet_presenter.h"
#include "runtime/main_loop.h"
#include "runtime/weak_handle.h"

namespace harmonova::testing {

// Records each presentation; pick() or cancel() closes the picker shown,
// posting its completion. Presenting while one is shown, or with no window to
// show it from, fails the test. Test thread only.
class FakeDocumentPicker final : public DocumentPicker {
 public:
  FakeDocumentPicker(MainLoop& loop, const SheetPresenter& sheets);
  ~FakeDocumentPicker() override { alive_.invalidate(); }
  FakeDocumentPicker(const FakeDocumentPicker&) = delete;
  FakeDocumentPicker& operator=(const FakeDocumentPicker&) = delete;

  void presentAudioPicker(std::function<void(Picked)> done) override;
  [[nodiscard]] bool shown() const override { return static_cast<bool>(done_); }

  // How many pickers were presented so far.
  [[nodiscard]] int presentations() const { return presentations_; }
  // The user picks `files` (in this order) in the picker shown.
  void pick(std::vector<std::filesystem::path> files) { close(Picked(std::move(files))); }
  // The user closes the picker shown without a choice.
  void cancel() { close(std::nullopt); }

 private:
  void close(Picked picked);

  MainLoop& loop_;
  const SheetPresenter& sheets_;
  std::function<void(Picked)> done_;
  bool closing_ = false;
  int presentations_ = 0;
  WeakHandleFactory alive_;
};

}  // namespace harmonova::testing
