#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "bridge/service.h"

namespace qos::bridge {

// Large channel messages wait here until the page fetches them.
class ChannelStore {
 public:
  std::uint32_t put(Bytes data);
  // Removes what is stored under `id`.
  std::optional<Bytes> take(std::uint32_t id);

 private:
  std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, Bytes> data_;
};

}  // namespace qos::bridge
