#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "bridge/service.h"

namespace qos::bridge {

// Texts the native side evaluates in a page: each is one call of a function
// the bootstrap scripts define, with JSON arguments. The functions live in
// src/bridge/bootstrap/core.js and event_internals.js.

// JSON written so that it is valid script text whatever the strings hold.
std::string script_json(const Json& value);

// `script` made to do nothing in a document of any origin but `origin`: what
// the shell sends one document must not reach the next one of another site.
std::string only_in_origin(std::string_view origin, std::string_view script);

std::string run_callback_script(std::uint32_t callback_id, const Json& data);
std::string run_callback_bytes_script(std::uint32_t callback_id, const Bytes& data);

std::string channel_message_script(std::uint32_t callback_id, std::uint32_t index,
                                   const Json& message);
std::string channel_bytes_script(std::uint32_t callback_id, std::uint32_t index,
                                 const Bytes& message);
std::string channel_fetch_script(std::uint32_t callback_id, std::uint32_t index,
                                 std::uint32_t data_id, bool is_json);
std::string channel_end_script(std::uint32_t callback_id, std::uint32_t index);

std::string register_listener_script(std::string_view event, std::uint32_t event_id,
                                     const Json& target, std::uint32_t handler_id);
std::string unregister_listener_script(std::string_view event, std::uint32_t event_id);
std::string dispatch_event_script(std::string_view event, const Json& payload,
                                  const std::vector<std::uint32_t>& event_ids);

}  // namespace qos::bridge
