// CallbackList: the registrations behind a platform object's observe...() calls,
// for the platform's implementations (the Linux glue and the test fakes).
//
//   CallbackList<> changed_;
//   Subscription observe(std::function<void()> fn) { return changed_.add(std::move(fn)); }
//   ... changed_.postNotify(loop);
//
// notify() calls the callbacks registered at that moment, in registration order.
// A callback removed meanwhile (its Subscription reset, also by an earlier
// callback of the same notify) is skipped; one added during notify waits for
// the next. A posted notification (postNotify(), or a post of its own through
// weak()) lets the list and every Subscription go away before the post runs.
//
// Main loop only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/subscription.h"
#include "runtime/main_loop.h"

namespace harmonova {

template <class... Args>
class CallbackList {
  struct Entry {
    std::uint64_t id;
    std::function<void(Args...)> fn;
  };
  struct Entries {
    std::vector<Entry> list;
    std::uint64_t nextId = 1;
  };

 public:
  using Weak = std::weak_ptr<Entries>;

  CallbackList() = default;
  CallbackList(const CallbackList&) = delete;
  CallbackList& operator=(const CallbackList&) = delete;

  // Registers `fn` until the returned Subscription goes.
  Subscription add(std::function<void(Args...)> fn) {
    const std::uint64_t id = entries_->nextId++;
    entries_->list.push_back(Entry{id, std::move(fn)});
    return Subscription([weak = Weak(entries_), id] {
      if (auto entries = weak.lock()) {
        std::erase_if(entries->list, [id](const Entry& e) { return e.id == id; });
      }
    });
  }

  // Calls every callback registered now.
  void notify(Args... args) const { notify(Weak(entries_), args...); }

  // Posts a notify() with `args` to `loop`: it calls the callbacks registered
  // when it runs, nothing when the list is gone by then.
  void postNotify(MainLoop& loop, Args... args) const {
    loop.post([list = weak(), args...] { notify(list, args...); });
  }

  // For posted deliveries: calls the callbacks registered when the post runs,
  // nothing when the list is gone.
  static void notify(const Weak& weak, Args... args) {
    auto entries = weak.lock();
    if (!entries) return;
    std::vector<std::uint64_t> ids;
    ids.reserve(entries->list.size());
    for (const Entry& e : entries->list) ids.push_back(e.id);
    for (std::uint64_t id : ids) {
      std::function<void(Args...)> fn;
      for (const Entry& e : entries->list) {
        if (e.id == id) fn = e.fn;
      }
      if (fn) fn(args...);
    }
  }

  [[nodiscard]] Weak weak() const { return entries_; }
  [[nodiscard]] std::size_t size() const noexcept { return entries_->list.size(); }
  [[nodiscard]] bool empty() const noexcept { return entries_->list.empty(); }

 private:
  std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
};

}  // namespace harmonova
