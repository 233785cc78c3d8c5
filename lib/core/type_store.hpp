#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace velmor {

// One value per type, behind a lock of its own. A stored value is never
// replaced, so a reference handed out stays valid until clear() or the end of
// the store.
class TypeStore {
 public:
  TypeStore() = default;
  TypeStore(const TypeStore&) = delete;
  TypeStore& operator=(const TypeStore&) = delete;
  TypeStore(TypeStore&& other) noexcept {
    std::lock_guard lock(other.mutex_);
    values_ = std::move(other.values_);
  }
  TypeStore& operator=(TypeStore&& other) noexcept {
    if (this != &other) {
      std::scoped_lock lock(mutex_, other.mutex_);
      values_ = std::move(other.values_);
    }
    return *this;
  }
  ~TypeStore() = default;

  // False when a value of that type is already stored (it stays unchanged).
  bool insert(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(type, std::move(value)).second;
  }

  std::shared_ptr<void> find(std::type_index type) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(type);
    return it == values_.end() ? nullptr : it->second;
  }

  template <class T>
  T* try_get() const {
    return static_cast<T*>(find(typeid(T)).get());
  }

  // Stores `value` unless a value of its type is already there; true when stored.
  template <class T>
  bool set(T value) {
    return insert(typeid(T), std::make_shared<T>(std::move(value)));
  }

  // The stored value of type T, made by `make` on first use. `make` runs
  // without the lock held; when two threads race, the first stored value wins.
  template <class T, class Make>
  T& get_or_init(Make&& make) {
    if (T* existing = try_get<T>()) return *existing;
    auto made = std::make_shared<T>(std::forward<Make>(make)());
    std::lock_guard lock(mutex_);
    const auto it = values_.try_emplace(typeid(T), std::move(made)).first;
    return *static_cast<T*>(it->second.get());
  }

  bool empty() const {
    std::lock_guard lock(mutex_);
    return values_.empty();
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

  // The values end after the lock is released, so their destructors may use
  // the store.
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> gone;
    std::lock_guard lock(mutex_);
    gone.swap(values_);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace velmor
