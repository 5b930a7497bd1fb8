/*
 * Keeps channel messages under numeric ids until they are taken, and counts the documents of each
 * webview so that what a replaced document left behind can be discarded. One mutex guards the
 * counters, the id sequence and the data together, so a put and a document change cannot
 * interleave.
 */
#include "bridge/channel_store.h"

namespace qos::bridge {

std::uint64_t ChannelStore::current_document(std::string_view webview_label) const {
  std::lock_guard lock(mutex_);
  auto it = documents_.find(webview_label);
  return it == documents_.end() ? 0 : it->second;
}

std::uint64_t ChannelStore::replace_document(std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  auto it = documents_.find(webview_label);
  if (it == documents_.end()) it = documents_.emplace(std::string(webview_label), 0).first;
  std::uint64_t current = ++it->second;
  std::erase_if(data_, [&](const auto& entry) {
    return entry.second.webview == webview_label && entry.second.document < current;
  });
  return current;
}

std::optional<std::uint32_t> ChannelStore::put(std::string_view webview_label,
                                               std::uint64_t document, Bytes data) {
  std::lock_guard lock(mutex_);
  auto it = documents_.find(webview_label);
  std::uint64_t current = it == documents_.end() ? 0 : it->second;
  // A sender still holding document 2 after the counter has moved to 3 is turned away here;
  // otherwise its data would stay with nobody to take it.
  if (document < current) return std::nullopt;
  std::uint32_t id = next_id_++;
  // After 4294967295 the sequence wraps to 1, so 0 is not handed out as an id.
  if (next_id_ == 0) next_id_ = 1;
  data_[id] = Entry{std::string(webview_label), document, std::move(data)};
  return id;
}

std::optional<Bytes> ChannelStore::take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = data_.find(id);
  if (it == data_.end()) return std::nullopt;
  Bytes data = std::move(it->second.data);
  // Erased with the read: a second take of the same id answers nullopt.
  data_.erase(it);
  return data;
}

std::size_t ChannelStore::size() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

}  // namespace qos::bridge
