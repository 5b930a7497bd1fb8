/*
 * Turns a drag reported by the shell into a named event with a JSON payload and emits it through
 * the host. One table supplies the names both for emitting and for the command reference, so the
 * two cannot drift apart.
 */
#include "bridge/services/event/drag_events.h"

#include <array>

#include "bridge/service.h"

namespace qos::bridge {

namespace {

// The order matters: `drag_event_name` picks entries by index, so a new or moved row needs the
// same change there.
constexpr auto kDragEvents = std::to_array<MessageDeclaration>({
    {"quintara://drag-enter", "`{ paths, position: { x, y } }`",
     "a drag carrying files enters the window"},
    {"quintara://drag-over", "`{ position: { x, y } }`", "the drag moves over the window"},
    {"quintara://drag-drop", "`{ paths, position: { x, y } }`", "the files are dropped"},
    {"quintara://drag-leave", "`{ position: { x, y } }`", "the drag leaves without a drop"},
});

}  // namespace

std::span<const MessageDeclaration> drag_event_declarations() { return kDragEvents; }

std::string_view drag_event_name(shell::DragEvent::Kind kind) {
  using Kind = shell::DragEvent::Kind;
  switch (kind) {
    case Kind::kEnter: return kDragEvents[0].name;
    case Kind::kOver: return kDragEvents[1].name;
    case Kind::kDrop: return kDragEvents[2].name;
    case Kind::kLeave: return kDragEvents[3].name;
  }
  // A value outside the cases above is named as `drag-over`.
  return kDragEvents[1].name;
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
