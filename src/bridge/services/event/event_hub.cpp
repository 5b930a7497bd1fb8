/*
 * Keeps the register of event listeners and delivers emitted events to them. Page listeners are
 * recorded here but run in the page, so listening, unlistening and emitting each hand a script to
 * the host; native listeners are called directly. One mutex guards both maps and is held while
 * scripts are handed over, which keeps them in the order of the changes.
 */
#include "bridge/services/event/event_hub.h"

// Must come before the include: pcre2.h uses it to map the plain names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "bridge/page_calls.h"
#include "bridge/service.h"

namespace qos::bridge {

namespace {

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

const pcre2_code* event_name_pattern() {
  // Compiled on the first call and then shared; the language makes that first initialisation
  // thread-safe. If compiling fails the pointer stays null and every name is refused.
  static const std::unique_ptr<pcre2_code, CodeDeleter> code([] {
    // `\A` and `\z` tie the match to the whole name. `$` in place of `\z` would also accept a
    // trailing newline.
    constexpr std::string_view pattern = R"(\A[\p{L}\p{N}\-/:_]*\z)";
    int error = 0;
    PCRE2_SIZE offset = 0;
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                         PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  }());
  return code.get();
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  const pcre2_code* code = event_name_pattern();
  if (code == nullptr) return false;
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
  // Invalid UTF-8 fails the match, as it should.
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0, match,
                       nullptr);
  pcre2_match_data_free(match);
  return rc >= 0;
}

EventHub::EventHub(BridgeHost& host) : host_(host) {}

std::uint32_t EventHub::listen(std::string_view webview_label, std::string_view origin,
                               std::string_view event, const EventTarget& target,
                               std::uint32_t handler_id) {
  std::uint32_t id = next_id_.fetch_add(1);
  std::lock_guard lock(mutex_);
  page_[id] =
      PageListener{std::string(webview_label), std::string(origin), std::string(event), target};
  // Sent with the lock held, so that a later unlisten cannot overtake this script. The host must
  // not call back into the hub from here on the same thread, as the mutex is not recursive.
  host_.evaluate_script(
      webview_label, origin,
      register_listener_script(event, id, event_target_to_json(target), handler_id));
  return id;
}

void EventHub::unlisten(std::string_view webview_label, std::string_view origin,
                        std::string_view event, std::uint32_t event_id) {
  std::lock_guard lock(mutex_);
  auto it = page_.find(event_id);
  // An id alone is not enough to drop a record: it must also belong to this webview and this
  // event.
  if (it != page_.end() && it->second.webview == webview_label && it->second.event == event)
    page_.erase(it);
  host_.evaluate_script(webview_label, origin, unregister_listener_script(event, event_id));
}

std::uint32_t EventHub::listen_native(std::string_view event, NativeListener listener) {
  std::uint32_t id = next_id_.fetch_add(1);
  std::lock_guard lock(mutex_);
  native_[id] = Native{std::string(event), std::make_shared<NativeListener>(std::move(listener))};
  return id;
}

void EventHub::unlisten_native(std::uint32_t event_id) {
  std::lock_guard lock(mutex_);
  native_.erase(event_id);
}

void EventHub::emit(std::string_view event, const Json& payload, const EventTarget* target) {
  std::vector<std::shared_ptr<NativeListener>> natives;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, native] : native_)
      if (native.event == event) natives.push_back(native.listener);
    // One delivery per webview and origin, with the ids of its matching
    // listeners: a listener of one site is never named to a page of another.
    std::map<std::pair<std::string, std::string>, std::vector<std::uint32_t>> by_document;
    // The map is walked in id order, so listeners 1 and 3 of one document get a single script with
    // the ids 1, 3.
    for (const auto& [id, listener] : page_) {
      if (listener.event != event) continue;
      if (target != nullptr && !listener.target.receives(*target)) continue;
      by_document[{listener.webview, listener.origin}].push_back(id);
    }
    for (const auto& [where, ids] : by_document)
      host_.evaluate_script(where.first, where.second, dispatch_event_script(event, payload, ids));
  }
  // Called after the lock is released, so a native listener may itself listen, unlisten or emit.
  // The shared pointers keep a listener alive if it is removed meanwhile; it may then still run
  // once more. `target` does not filter native listeners.
  for (const auto& native : natives) (*native)(payload);
}

std::size_t EventHub::page_listener_count() const {
  std::lock_guard lock(mutex_);
  return page_.size();
}

}  // namespace qos::bridge
