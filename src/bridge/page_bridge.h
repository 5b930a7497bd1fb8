#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/worker_pool.h"
#include "bridge/call.h"
#include "bridge/call_reader.h"
#include "bridge/channel_store.h"
#include "bridge/page_origin.h"
#include "bridge/service.h"
#include "bridge/services/event/event_hub.h"
#include "shell/platform.h"

namespace qos::bridge {

using Responder = std::function<void(Answer)>;

// Admits a call (answering the scope entries its grants carry for the
// service) or refuses it (nullopt).
using GrantCheck = std::function<std::optional<ScopeEntries>(
    std::string_view command, std::string_view service, std::string_view window_label,
    std::string_view webview_label, const PageOrigin& origin)>;

struct BridgeOptions {
  std::string invoke_key;
  bool freeze_prototype = false;
  std::size_t worker_threads = 4;
  std::size_t slow_worker_threads = 8;
};

inline constexpr std::string_view kChannelService = "__channel__";
inline constexpr std::string_view kChannelIdHeader = "X-Quintara-Channel-Id";

// The native half of the page bridge: receives calls, checks them, routes
// them to the registered services and sends exactly one answer per call
// that carries the right key.
class PageBridge final : public BridgeHost {
 public:
  PageBridge(shell::Platform& platform, GrantCheck grants, BridgeOptions options);
  ~PageBridge() override;
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // At start, in order; the order is also that of the services' scripts.
  void register_service(Service service);
  // Runs each service's setup with its entry of `settings` (an object keyed
  // by service name); the first failure stops.
  Result<void> setup_services(const Json& settings);

  // The scripts every top-frame document of the webview gets at its start.
  std::vector<std::string> bootstrap_scripts(std::string_view window_label,
                                             std::string_view webview_label) const;

  // Main thread. `respond` is called once, on the main thread, unless the
  // key is wrong: then never.
  void dispatch(BridgeCall call, Responder respond);

  // The transports hand what the page sent here, as bytes; the call reader
  // (call_reader.h) makes a call of it or refuses it.
  //
  // Second transport: the answer goes back as a `runCallback` script
  // evaluated in the caller's webview, for a document of the caller's origin
  // only. Main thread.
  // A message that copies a call whose scheme request came from the same
  // document (same two ids) is dropped: the page falls back to this
  // transport when a navigation aborts a request the shell already has.
  void receive_message(std::string_view message, const CallerFacts& caller);
  // First transport, before its body is read: false for a request without
  // the right invoke key (nor a preflight), a dropped call whose line this
  // writes. The transport then finishes it bare at once, body unread.
  // Main thread.
  bool admits_request(const SchemeRequest& head) const;
  // First transport. Main thread.
  enum class RequestFate {
    kAnswered,   // `respond` gets the one answer, now or later
    kPreflight,  // a CORS preflight: answer it with the access headers alone
    kRejected,   // no answer (a wrong key, nobody to answer): finish it bare
  };
  RequestFate receive_request(const SchemeRequest& request, const CallerFacts& caller,
                              Responder respond);

  // Any thread. A new document replaced the webview's current one (a
  // navigation, a reload, a crashed content process): what the old ones left
  // in the bridge, which no page can fetch any more, is released.
  void document_changed(std::string_view webview_label);
  std::size_t stored_channel_messages() const { return channel_store_.size(); }

  const std::string& invoke_key() const { return options_.invoke_key; }
  // Every registered service, the bridge's own channel service first.
  const std::vector<Service>& services() const { return services_; }
  EventHub& events() { return events_; }

  // BridgeHost
  void evaluate_script(std::string_view webview_label, std::string_view origin,
                       std::string script) override;
  void emit(std::string_view event, Json payload) override;
  void emit_to(const EventTarget& target, std::string_view event, Json payload) override;
  ResourceTable& resources(std::string_view webview_label) override;
  // Empties every webview's resource table (the exit sequence, a relaunch).
  void clear_resources();
  void post_to_main(std::function<void()> task) override;
  void deliver_channel_message(std::string_view webview_label, std::string_view origin,
                               std::uint32_t callback_id, std::uint32_t index, Body message,
                               std::uint64_t document) override;
  void end_channel(std::string_view webview_label, std::string_view origin,
                   std::uint32_t callback_id, std::uint32_t index) override;

 private:
  const Service* find_service(std::string_view name) const;
  void report_wrong_key() const;
  CommandResult fetch_channel_data(const CommandCall& call);
  // The ids of the calls the current document of a webview sent by scheme
  // request, the newest few thousand. Main thread only.
  struct SchemeCalls {
    std::uint64_t document = 0;
    std::set<std::pair<std::uint32_t, std::uint32_t>> ids;
    std::deque<std::pair<std::uint32_t, std::uint32_t>> order;
  };
  void note_scheme_call(std::string_view webview_label, std::uint32_t callback,
                        std::uint32_t error);
  bool sent_by_scheme(std::string_view webview_label, std::uint32_t callback, std::uint32_t error);

  shell::Platform& platform_;
  GrantCheck grants_;
  BridgeOptions options_;
  std::vector<Service> services_;
  ChannelStore channel_store_;
  EventHub events_;
  std::map<std::string, SchemeCalls, std::less<>> scheme_calls_;
  std::mutex tables_mutex_;
  std::map<std::string, std::unique_ptr<ResourceTable>, std::less<>> tables_;
  // Last: their threads are joined before anything they use goes away.
  WorkerPool pool_;
  WorkerPool slow_pool_;
};

}  // namespace qos::bridge
