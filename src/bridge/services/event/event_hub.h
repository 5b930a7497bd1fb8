#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "bridge/event_target.h"

namespace qos::bridge {

class BridgeHost;

// Letters and digits of any script, and `-`, `/`, `:`, `_`; empty is allowed.
bool is_valid_event_name(std::string_view name);
inline constexpr std::string_view kInvalidEventNameReason =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// Who listens to which event: page listeners per webview, and native ones.
// Safe to use from any thread; the scripts it hands to pages keep the order
// of the changes that caused them.
class EventHub {
 public:
  using NativeListener = std::function<void(const Json& payload)>;

  explicit EventHub(BridgeHost& host);

  // Records a page listener of a document of `origin` and stores it in the
  // page; answers its id. Its events reach no document of another origin.
  std::uint32_t listen(std::string_view webview_label, std::string_view origin,
                       std::string_view event, const EventTarget& target, std::uint32_t handler_id);
  // Forgets a page listener and removes it from the page.
  void unlisten(std::string_view webview_label, std::string_view origin, std::string_view event,
                std::uint32_t event_id);

  std::uint32_t listen_native(std::string_view event, NativeListener listener);
  void unlisten_native(std::uint32_t event_id);

  // `target` null: every listener of the name.
  void emit(std::string_view event, const Json& payload, const EventTarget* target);

  std::size_t page_listener_count() const;

 private:
  struct PageListener {
    std::string webview;
    std::string origin;
    std::string event;
    EventTarget target;
  };
  struct Native {
    std::string event;
    std::shared_ptr<NativeListener> listener;
  };

  BridgeHost& host_;
  // Listener ids come from one counter for the whole process.
  std::atomic<std::uint32_t> next_id_{1};
  mutable std::mutex mutex_;
  std::map<std::uint32_t, PageListener> page_;
  std::map<std::uint32_t, Native> native_;
};

}  // namespace qos::bridge
