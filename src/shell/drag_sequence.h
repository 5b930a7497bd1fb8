#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "shell/page_load.h"

namespace qos::shell {

// Keeps the drag events of one webview in the order they happened, although
// the paths of an enter or a drop arrive later, asked for from the window
// system. Events that happen while an earlier event's paths are still
// pending wait behind it: enter, over, drop come out in that order, each
// with its own paths. Main thread only.
class DragSequence {
 public:
  using Emit = std::function<void(const DragEvent&)>;
  explicit DragSequence(Emit emit) : emit_(std::move(emit)) {}

  // An event complete as it is (any over or leave; an enter or a drop that
  // carries no paths): it goes out as soon as nothing before it is pending.
  void add(DragEvent event);
  // An enter or a drop whose paths were asked for; they come with
  // `paths_arrived`, in the order asked.
  void add_pending(DragEvent::Kind kind, double x, double y);
  // The paths asked for first of those still pending. Answers the kind of
  // the event they completed (a drop: the window system's drag can finish);
  // nothing pending (paths nobody asked for) answers kOver and does nothing.
  DragEvent::Kind paths_arrived(std::vector<std::string> paths);

  std::size_t pending() const { return queue_.size(); }

 private:
  struct Queued {
    DragEvent event;
    bool waiting;
  };
  void flush();

  Emit emit_;
  std::deque<Queued> queue_;
};

}  // namespace qos::shell
