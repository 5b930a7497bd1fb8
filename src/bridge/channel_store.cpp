#include "bridge/channel_store.h"

namespace qos::bridge {

std::uint32_t ChannelStore::put(Bytes data) {
  std::lock_guard lock(mutex_);
  std::uint32_t id = next_id_++;
  data_[id] = std::move(data);
  return id;
}

std::optional<Bytes> ChannelStore::take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = data_.find(id);
  if (it == data_.end()) return std::nullopt;
  Bytes data = std::move(it->second);
  data_.erase(it);
  return data;
}

}  // namespace qos::bridge
