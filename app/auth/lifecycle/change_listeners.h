// The listeners of an observable object: every state change calls each of
// them once, in the order they were added.
#pragma once

#include <functional>
#include <map>

namespace zelvane {

class ChangeListeners {
 public:
  using Listener = std::function<void()>;

  // Listeners are kept by the id returned here, as functions have no identity.
  int add(Listener listener) {
    const int id = nextId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
  }
  void remove(int id) { listeners_.erase(id); }
  void clear() { listeners_.clear(); }
  std::size_t size() const { return listeners_.size(); }

  // A listener may add or remove listeners; this round calls those present at its start.
  void notify() const {
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) listener();
  }

 private:
  std::map<int, Listener> listeners_;
  int nextId_ = 1;
};

}  // namespace zelvane
