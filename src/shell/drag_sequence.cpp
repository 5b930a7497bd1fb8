/*
 * Holds events in a queue and releases them from the front until one still waits for its paths.
 */
#include "shell/drag_sequence.h"

namespace qos::shell {

void DragSequence::add(DragEvent event) {
  queue_.push_back({std::move(event), false});
  flush();
}

void DragSequence::add_pending(DragEvent::Kind kind, double x, double y) {
  queue_.push_back({DragEvent{kind, {}, x, y}, true});
}

DragEvent::Kind DragSequence::paths_arrived(std::vector<std::string> paths) {
  for (Queued& queued : queue_) {
    if (!queued.waiting) continue;
    queued.waiting = false;
    queued.event.paths = std::move(paths);
    // Read before flushing, which may remove this very entry from the queue.
    DragEvent::Kind kind = queued.event.kind;
    flush();
    return kind;
  }
  return DragEvent::Kind::kOver;
}

void DragSequence::flush() {
  while (!queue_.empty() && !queue_.front().waiting) {
    // Taken off the queue before it is emitted, so a callback that adds another event finds the
    // queue consistent.
    DragEvent event = std::move(queue_.front().event);
    queue_.pop_front();
    if (emit_) emit_(event);
  }
}

}  // namespace qos::shell
