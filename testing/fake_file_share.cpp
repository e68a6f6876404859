/*
 * Stands in for a share sheet, with done_ as both the pending completion and the shown flag.
 * present() records the file and fills it; close() empties it and posts the outcome, which is
 * dropped if the fake goes first.
 */
#include "testing/fake_file_share.h"

#include <gtest/gtest.h>

#include <utility>

namespace harmonova::testing {

FakeFileShare::FakeFileShare(MainLoop& loop, const SheetPresenter& sheets) : loop_(loop), sheets_(sheets) {}

void FakeFileShare::present(const std::filesystem::path& file, std::function<void(ShareOutcome)> done) {
  if (shown()) {
    ADD_FAILURE() << "a share sheet was presented while another is shown";
    return;
  }
  if (sheets_.state(SheetPresenter::Window::ofWebView) != SheetPresenter::State::ready) {
    ADD_FAILURE() << "a share sheet was presented while its window is not ready";
  }
  offered_.push_back(file);
  done_ = std::move(done);
}

void FakeFileShare::close(ShareOutcome outcome) {
  if (!shown()) {
    ADD_FAILURE() << "no share sheet is shown";
    return;
  }
  // Taking done_ out here makes shown() false at once, so a new sheet may be presented before this
  // outcome arrives.
  loop_.post([alive = alive_.handle(), done = std::exchange(done_, nullptr), outcome] {
    if (alive) done(outcome);
  });
}

}  // namespace harmonova::testing
