#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/call.h"

namespace qos::bridge {

// Large channel messages wait here until the page fetches them. Each is
// kept for the document of a webview that passed the channel: once that
// document is gone (a new one committed, a reload, a crashed content process)
// no page can fetch it any more, so it goes too.
class ChannelStore {
 public:
  // The webview's current document; 0 until its first change.
  std::uint64_t current_document(std::string_view webview_label) const;
  // A new document replaced the webview's current one: what older ones left
  // is dropped. Answers the new document's number.
  std::uint64_t replace_document(std::string_view webview_label);

  // Keeps `data` for the document; nullopt (and nothing kept) when that
  // document is already gone.
  std::optional<std::uint32_t> put(std::string_view webview_label, std::uint64_t document,
                                   Bytes data);
  // Removes what is stored under `id`.
  std::optional<Bytes> take(std::uint32_t id);

  std::size_t size() const;

 private:
  struct Entry {
    std::string webview;
    std::uint64_t document;
    Bytes data;
  };
  mutable std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, Entry> data_;
  std::map<std::string, std::uint64_t, std::less<>> documents_;
};

}  // namespace qos::bridge
