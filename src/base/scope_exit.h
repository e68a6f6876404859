#pragma once
// ScopeExit: runs a clean-up when its scope ends, however it ends, unless the
// work it guards went through and release() said so. One guard in place of a
// catch-clean-up-rethrow block.
//
//   ScopeExit removeStaging([&] { removeQuietly(staging); });
//   copyInto(staging);          // throws: the staging file goes
//   removeStaging.release();    // from here it stays
//
// The clean-up must not throw. Same thread as its scope.

#include <type_traits>
#include <utility>

namespace harmonova {

template <class F>
class [[nodiscard]] ScopeExit {
  static_assert(std::is_nothrow_invocable_v<F&>, "a clean-up must not throw");

 public:
  explicit ScopeExit(F cleanUp) noexcept(std::is_nothrow_move_constructible_v<F>) : cleanUp_(std::move(cleanUp)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (armed_) cleanUp_();
  }

  // The clean-up will not run.
  void release() noexcept { armed_ = false; }

 private:
  F cleanUp_;
  bool armed_ = true;
};

}  // namespace harmonova
