#pragma once

#include <span>
#include <string_view>

#include "base/json.h"
#include "shell/page_load.h"

namespace qos::bridge {

class BridgeHost;
struct MessageDeclaration;

// The window events for drags the shell takes from the webview:
// `quintara://drag-enter`, `-over`, `-drop`, `-leave`, with the pointer's
// `position` {x, y} and, on enter and drop, the dragged `paths`.
std::string_view drag_event_name(shell::DragEvent::Kind kind);
// The same events as the command reference lists them.
std::span<const MessageDeclaration> drag_event_declarations();
Json drag_event_payload(const shell::DragEvent& event);

// Delivers one drag to every listener of its event.
void emit_drag_event(BridgeHost& host, const shell::DragEvent& event);

}  // namespace qos::bridge
