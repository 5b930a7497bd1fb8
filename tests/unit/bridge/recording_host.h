/*
 * Stands in for the host side of the bridge and keeps scripts, events and channel messages in
 * public containers, in call order, for a test to inspect. One mutex guards each append, but a
 * test reading the fields directly must take it itself or wait until no more calls can arrive.
 */
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/service.h"

namespace qos::bridge::testing {

// A bridge host that records what services hand it.
class RecordingHost : public BridgeHost {
 public:
  struct ChannelMessage {
    std::string webview;
    std::uint32_t callback;
    std::uint32_t index;
    Body message;
    bool end = false;
  };

  void evaluate_script(std::string_view webview_label, std::string_view origin,
                       std::string script) override {
    std::lock_guard lock(mutex);
    scripts.push_back({std::string(webview_label), std::move(script)});
    origins.emplace_back(origin);
  }
  void emit(std::string_view event, Json payload) override {
    std::lock_guard lock(mutex);
    emitted.push_back({std::string(event), std::move(payload)});
  }
  void emit_to(const EventTarget&, std::string_view event, Json payload) override {
    // No lock here: emit() takes the mutex, which is not recursive. The target is dropped, so a
    // targeted event is recorded like a broadcast.
    emit(event, std::move(payload));
  }
  ResourceTable& resources(std::string_view webview_label) override {
    std::lock_guard lock(mutex);
    // Creates the table on first use. The reference outlives the lock and stays valid because
    // std::map never moves its elements on insertion.
    return tables[std::string(webview_label)];
  }
  // Runs inline, so the task is finished when this returns.
  void post_to_main(std::function<void()> task) override { task(); }
  void deliver_channel_message(std::string_view webview, std::string_view, std::uint32_t callback,
                               std::uint32_t index, Body message, std::uint64_t) override {
    std::lock_guard lock(mutex);
    channel.push_back({std::string(webview), callback, index, std::move(message)});
  }
  void end_channel(std::string_view webview, std::string_view, std::uint32_t callback,
                   std::uint32_t index) override {
    std::lock_guard lock(mutex);
    // An end is stored as a JSON null message with end set, in the same list as ordinary messages,
    // so their relative order can be checked.
    channel.push_back({std::string(webview), callback, index, Json(nullptr), true});
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> scripts;
  std::vector<std::string> origins;  // the origin each script was meant for
  std::vector<std::pair<std::string, Json>> emitted;
  std::map<std::string, ResourceTable> tables;
  std::vector<ChannelMessage> channel;
};

}  // namespace qos::bridge::testing
