#pragma once

// The shell's table of managed records, keyed by type: registered once, then found from any
// thread for the rest of the run.

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace mivon::platform {

class ManagedRecords {
 public:
  // Takes the record; a second record of a type already present is discarded.
  template <class T>
  bool manage(std::shared_ptr<T> record) {
    const std::lock_guard lock(mutex_);
    return records_.try_emplace(std::type_index(typeid(T)), std::move(record)).second;
  }

  // The record of type T, or null when none was registered.
  template <class T>
  std::shared_ptr<T> get() const {
    const std::lock_guard lock(mutex_);
    const auto it = records_.find(std::type_index(typeid(T)));
    if (it == records_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> records_;
};

}  // namespace mivon::platform
