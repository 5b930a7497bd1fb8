#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"

namespace qos::bridge {

// Whom an event is meant for. Every kind but `Any` and `App` carries a label.
struct EventTarget {
  enum class Kind { kAny, kAnyLabel, kApp, kWindow, kWebview, kWebviewWindow };
  Kind kind = Kind::kAny;
  std::string label;

  bool operator==(const EventTarget&) const = default;

  // Whether a listener registered for `*this` receives an event sent to
  // `sent_to`. `Any` on either side matches everything; `AnyLabel` on either
  // side matches every labelled target of the same label; otherwise the
  // targets must be equal.
  bool receives(const EventTarget& sent_to) const;
};

// The page's form: `{ "kind": "Window", "label": "main" }`.
Result<EventTarget> event_target_from_json(const Json& value);
Json event_target_to_json(const EventTarget& target);

}  // namespace qos::bridge
