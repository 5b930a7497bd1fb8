/*
 * Keeps shared resources under numeric ids, with one mutex held around each access to the map.
 */
#include "bridge/resource_table.h"

namespace qos::bridge {

// Ids count up and clear() does not reset the counter, so the id of a removed resource is not
// handed to the next one.
ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  ResourceId id = next_id_++;
  resources_.emplace(id, std::move(resource));
  return id;
}

std::shared_ptr<Resource> ResourceTable::get_any(ResourceId id) const {
  std::lock_guard lock(mutex_);
  auto it = resources_.find(id);
  return it == resources_.end() ? nullptr : it->second;
}

// Lookup and removal share one lock, so of two threads taking the same id only one gets the
// resource.
std::shared_ptr<Resource> ResourceTable::take(ResourceId id) {
  std::lock_guard lock(mutex_);
  auto it = resources_.find(id);
  if (it == resources_.end()) return nullptr;
  std::shared_ptr<Resource> taken = std::move(it->second);
  resources_.erase(it);
  return taken;
}

void ResourceTable::clear() {
  // Resources are released outside the lock: a destructor may use the table.
  std::map<ResourceId, std::shared_ptr<Resource>> released;
  {
    std::lock_guard lock(mutex_);
    released.swap(resources_);
  }
}

}  // namespace qos::bridge
