#include "bridge/services/event/drag_events.h"

#include "bridge/service.h"

namespace qos::bridge {

std::string_view drag_event_name(shell::DragEvent::Kind kind) {
  using Kind = shell::DragEvent::Kind;
  switch (kind) {
    case Kind::kEnter: return "quintara://drag-enter";
    case Kind::kOver: return "quintara://drag-over";
    case Kind::kDrop: return "quintara://drag-drop";
    case Kind::kLeave: return "quintara://drag-leave";
  }
  return "quintara://drag-over";
}

Json drag_event_payload(const shell::DragEvent& event) {
  using Kind = shell::DragEvent::Kind;
  Json payload = {{"position", {{"x", event.x}, {"y", event.y}}}};
  if (event.kind == Kind::kEnter || event.kind == Kind::kDrop) payload["paths"] = event.paths;
  return payload;
}

void emit_drag_event(BridgeHost& host, const shell::DragEvent& event) {
  host.emit(drag_event_name(event.kind), drag_event_payload(event));
}

}  // namespace qos::bridge
