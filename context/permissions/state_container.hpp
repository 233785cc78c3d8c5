#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>

namespace velmor::permissions {

// One stored value per type, behind a lock of its own. A scope's typed form is
// stored the first time a command asks for it and never replaced or removed, so
// references handed out stay valid for the container's life. The container is
// logically constant: filling the cache changes no answer, which is why the
// accessors are const.
class StateContainer {
 public:
  StateContainer() = default;
  StateContainer(const StateContainer&) = delete;
  StateContainer& operator=(const StateContainer&) = delete;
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
  ~StateContainer() = default;

  template <class T>
  const T* try_get() const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : &static_cast<const Held<T>&>(*it->second).value;
  }

  // Stores `value` unless a value of its type is already there; true when stored.
  template <class T>
  bool set(T value) const {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::make_unique<Held<T>>(std::move(value))).second;
  }

  // The stored value of type T, made by `make` on first use. `make` runs
  // without the lock held; when two threads race, the first stored value wins.
  template <class T, class Make>
  const T& get_or_init(Make&& make) const {
    if (const T* existing = try_get<T>()) return *existing;
    auto made = std::make_unique<Held<T>>(std::forward<Make>(make)());
    std::lock_guard lock(mutex_);
    const auto it = values_.try_emplace(std::type_index(typeid(T)), std::move(made)).first;
    return static_cast<const Held<T>&>(*it->second).value;
  }

  bool empty() const {
    std::lock_guard lock(mutex_);
    return values_.empty();
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

 private:
  struct Base {
    virtual ~Base() = default;
  };
  template <class T>
  struct Held final : Base {
    explicit Held(T v) : value(std::move(v)) {}
    T value;
  };

  mutable std::mutex mutex_;
  mutable std::map<std::type_index, std::unique_ptr<Base>> values_;
};

}  // namespace velmor::permissions
