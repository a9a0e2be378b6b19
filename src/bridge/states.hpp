// Application states keyed by type, each type present at most once.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace velmor {

// A managed state names itself: `static constexpr std::string_view state_name = "KeysState";`
template <class T>
concept ManagedState = requires {
  { T::state_name } -> std::convertible_to<std::string_view>;
};

class StateRegistry {
 public:
  // Refuses a second state of the same type: two owners of one lock set would be a programming error.
  template <ManagedState T>
  bool add(std::shared_ptr<T> state) {
    std::unique_lock lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  template <ManagedState T>
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace velmor
