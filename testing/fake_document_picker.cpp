/*
 * Stands in for a document picker, with done_ as both the completion to deliver and the sign that
 * a picker is shown. presentAudioPicker() fills it; close() posts a task that empties and calls
 * it, unless the fake has gone by then.
 */
#include "testing/fake_document_picker.h"

#include <gtest/gtest.h>

namespace harmonova::testing {

FakeDocumentPicker::FakeDocumentPicker(MainLoop& loop, const SheetPresenter& sheets) : loop_(loop), sheets_(sheets) {}

void FakeDocumentPicker::presentAudioPicker(std::function<void(Picked)> done) {
  if (shown()) {
    ADD_FAILURE() << "a picker was presented while another is shown";
    return;
  }
  if (sheets_.state(SheetPresenter::Window::ofWebViewOrFocused) == SheetPresenter::State::noWindow) {
    ADD_FAILURE() << "a picker was presented with no window to show it from";
  }
  ++presentations_;
  done_ = std::move(done);
}

void FakeDocumentPicker::close(Picked picked) {
  if (!shown() || closing_) {
    ADD_FAILURE() << "no picker is shown";
    return;
  }
  closing_ = true;
  // shown() turns false before the completion runs, as the platform's does.
  loop_.post([this, alive = alive_.handle(), picked = std::move(picked)]() mutable {
    if (!alive || !done_) return;
    auto done = std::move(done_);
    // Cleared before the call, so `done` may present the next picker; a moved-from std::function
    // is not guaranteed to be empty.
    done_ = nullptr;
    closing_ = false;
    done(std::move(picked));
  });
}

}  // namespace harmonova::testing
