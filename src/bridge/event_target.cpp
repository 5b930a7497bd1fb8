/*
 * Converts event targets to and from the page's JSON form and decides whether a listener's target
 * matches the one an event is sent to. One table of names serves both directions, and has_label
 * settles which kinds have a label to read, write or match.
 */
#include "bridge/event_target.h"

#include <array>
#include <utility>

namespace qos::bridge {

namespace {

using Kind = EventTarget::Kind;

constexpr std::array<std::pair<Kind, std::string_view>, 6> kKindNames{{
    {Kind::kAny, "Any"},
    {Kind::kAnyLabel, "AnyLabel"},
    {Kind::kApp, "App"},
    {Kind::kWindow, "Window"},
    {Kind::kWebview, "Webview"},
    {Kind::kWebviewWindow, "WebviewWindow"},
}};

bool has_label(Kind kind) { return kind != Kind::kAny && kind != Kind::kApp; }

}  // namespace

bool EventTarget::receives(const EventTarget& sent_to) const {
  if (kind == Kind::kAny || sent_to.kind == Kind::kAny) return true;
  // AnyLabel `main` matches Window `main` and Webview `main`. Both sides must be of a labelled
  // kind, so App does not match even an AnyLabel whose label is empty.
  if (kind == Kind::kAnyLabel || sent_to.kind == Kind::kAnyLabel)
    return has_label(kind) && has_label(sent_to.kind) && label == sent_to.label;
  // Kind and label must both agree: Window `main` does not receive what is sent to Webview `main`.
  return *this == sent_to;
}

Result<EventTarget> event_target_from_json(const Json& value) {
  if (!value.is_object())
    return make_error(std::string("expected an object, found ") + value.type_name());
  auto kind = value.find("kind");
  // A `kind` that is present but not text is reported as missing too.
  if (kind == value.end() || !kind->is_string()) return make_error("missing field `kind`");
  const std::string& name = kind->get_ref<const std::string&>();
  for (const auto& [k, text] : kKindNames) {
    if (text != name) continue;
    EventTarget target{k, {}};
    // A label sent along with `Any` or `App` is ignored and stays empty, so two App targets read
    // from JSON compare equal.
    if (has_label(k)) {
      auto label = value.find("label");
      if (label == value.end() || !label->is_string()) return make_error("missing field `label`");
      target.label = label->get<std::string>();
    }
    return target;
  }
  return make_error("unknown variant `" + name +
                    "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
                    "`WebviewWindow`");
}

Json event_target_to_json(const EventTarget& target) {
  Json out = Json::object();
  for (const auto& [k, text] : kKindNames)
    if (k == target.kind) out["kind"] = text;
  if (has_label(target.kind)) out["label"] = target.label;
  return out;
}

}  // namespace qos::bridge
