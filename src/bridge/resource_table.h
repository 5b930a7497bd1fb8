#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qos::bridge {

// Something a command keeps for the page between calls (an update found by a
// check, a downloaded package); the page holds only its id.
class Resource {
 public:
  virtual ~Resource() = default;
};

using ResourceId = std::uint32_t;

// The resources of one webview. Safe to use from any thread.
class ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource);

  // Null when nothing is stored under `id` or it is not a T.
  template <typename T>
  std::shared_ptr<T> get(ResourceId id) const {
    return std::dynamic_pointer_cast<T>(get_any(id));
  }
  std::shared_ptr<Resource> get_any(ResourceId id) const;

  // Removes and returns the resource; null when there was none.
  std::shared_ptr<Resource> take(ResourceId id);
  bool close(ResourceId id) { return take(id) != nullptr; }
  void clear();

 private:
  mutable std::mutex mutex_;
  ResourceId next_id_ = 1;
  std::map<ResourceId, std::shared_ptr<Resource>> resources_;
};

}  // namespace qos::bridge
