#pragma once

// The values one page call is made of, as the transports hand them over and
// as the dispatcher answers them. Kept apart from the dispatcher so that the
// call reader (and its fuzz target) need nothing else of the bridge.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"

namespace qos::bridge {

using Bytes = std::vector<std::uint8_t>;

// Header names compare case-insensitively, as in HTTP.
struct HeaderNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
using Headers = std::map<std::string, std::string, HeaderNameLess>;

// The arguments of a call: normally a JSON object, raw bytes when the page
// passed binary data.
using Body = std::variant<Json, Bytes>;

// One call as the dispatcher receives it.
struct BridgeCall {
  std::string command;  // the full text the page sent
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  Body body = Json::object();
  Headers headers;  // the call's own extra headers
  std::string invoke_key;
  // Established by the transport from what the engine reports, never from
  // anything the page wrote.
  std::string page_url;
  std::string webview_label;
  std::string window_label;
  // The webview's document the call came from (see PageBridge::document_changed);
  // what the call leaves behind (large channel messages) goes with it.
  std::uint64_t document = 0;
};

// The one answer a call gets. A failure's value is a JSON string.
struct Answer {
  bool ok = true;
  Body value;
};

}  // namespace qos::bridge
