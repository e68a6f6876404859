// Document picker: the system's dialog for choosing local audio files.
//
// Main loop only. The completion is posted, never run inside the call that
// presents the picker.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace harmonova {

class DocumentPicker {
 public:
  virtual ~DocumentPicker() = default;

  // What the user chose: the files in the order the picker gives them (at least
  // one), or nothing when the picker closed without a choice (cancelled,
  // Escape, its window closed).
  using Picked = std::optional<std::vector<std::filesystem::path>>;

  // Shows the picker for audio files, several at once, opened in place (the
  // picker copies nothing), over the frontmost sheet of the window
  // SheetPresenter::state(Window::ofWebViewOrFocused) found. Call only while
  // !shown() and that window exists. `done` runs exactly once, posted, on
  // every way the picker closes.
  virtual void presentAudioPicker(std::function<void(Picked)> done) = 0;

  // True from presentAudioPicker() until `done` runs (inside `done` it is
  // already false).
  [[nodiscard]] virtual bool shown() const = 0;
};

}  // namespace harmonova
