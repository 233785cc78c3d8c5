#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>

namespace velmor::context {

// One stored value per type, behind a lock of its own; empty when made. A value,
// once stored, stays for the container's life, so references to it stay valid.
class StateContainer {
 public:
  StateContainer() = default;
  StateContainer(StateContainer&& other) noexcept {
    std::lock_guard lock(other.mutex_);
    values_ = std::move(other.values_);
  }
  StateContainer& operator=(StateContainer&& other) noexcept {
    if (this != &other) {
      std::scoped_lock lock(mutex_, other.mutex_);
      values_ = std::move(other.values_);
    }
    return *this;
  }
  StateContainer(const StateContainer&) = delete;
  StateContainer& operator=(const StateContainer&) = delete;

  template <class T>
  const T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<const T*>(it->second.get());
  }

  // Stores `value` unless a value of that type is there already; true when stored.
  template <class T>
  bool set(T value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (inserted) it->second = std::make_shared<T>(std::move(value));
    return inserted;
  }

  // The stored value of type T, made by `make` the first time.
  template <class T, class Make>
  const T& get_or_init(Make&& make) {
    std::lock_guard lock(mutex_);
    auto& slot = values_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>(std::forward<Make>(make)());
    return *static_cast<const T*>(slot.get());
  }

  bool empty() const {
    std::lock_guard lock(mutex_);
    return values_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace velmor::context
