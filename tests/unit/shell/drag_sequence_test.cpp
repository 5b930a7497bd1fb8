/*
 * Checks that drag events leave in the order they were added, even when some must wait for their
 * paths. An event given to add goes straight out unless a pending one stands ahead of it. A call
 * to paths_arrived completes the oldest pending event and releases those behind it, up to the next
 * pending one.
 */
#include "shell/drag_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qos::shell {
namespace {

using Kind = DragEvent::Kind;

struct Seen {
  std::vector<DragEvent> events;
  // The callback holds this object's address, so a Seen must stay where it was built. It writes to
  // events, which is declared first and so outlives the sequence.
  DragSequence sequence{[this](const DragEvent& e) { events.push_back(e); }};

  std::string kinds() const {
    std::string out;
    for (const DragEvent& e : events) {
      out += e.kind == Kind::kEnter  ? "enter"
             : e.kind == Kind::kOver ? "over"
             : e.kind == Kind::kDrop ? "drop"
                                     : "leave";
      out += e.paths.empty() ? " " : "(" + e.paths.front() + ") ";
    }
    return out;
  }
};

TEST(DragSequenceTest, EventsWithoutPendingPathsGoOutAtOnce) {
  Seen seen;
  seen.sequence.add({Kind::kEnter, {}, 1, 2});
  seen.sequence.add({Kind::kOver, {}, 3, 4});
  seen.sequence.add({Kind::kLeave, {}, 3, 4});
  EXPECT_EQ(seen.kinds(), "enter over leave ");
  EXPECT_EQ(seen.events[1].x, 3);
}

TEST(DragSequenceTest, OversWaitBehindAnEnterWhosePathsArePending) {
  Seen seen;
  seen.sequence.add_pending(Kind::kEnter, 1, 1);
  seen.sequence.add({Kind::kOver, {}, 2, 2});
  seen.sequence.add({Kind::kOver, {}, 3, 3});
  EXPECT_TRUE(seen.events.empty());
  // The return value tells which kind of event took the paths.
  EXPECT_EQ(seen.sequence.paths_arrived({"/a"}), Kind::kEnter);
  EXPECT_EQ(seen.kinds(), "enter(/a) over over ");
  EXPECT_EQ(seen.events[0].x, 1);
}

TEST(DragSequenceTest, ADropWhileTheEntersPathsArePendingKeepsTheOrderAndEachItsOwnPaths) {
  Seen seen;
  seen.sequence.add_pending(Kind::kEnter, 1, 1);
  seen.sequence.add({Kind::kOver, {}, 2, 2});
  seen.sequence.add_pending(Kind::kDrop, 5, 6);
  EXPECT_EQ(seen.sequence.paths_arrived({"/enter"}), Kind::kEnter);
  EXPECT_EQ(seen.kinds(), "enter(/enter) over ");
  EXPECT_EQ(seen.sequence.paths_arrived({"/drop"}), Kind::kDrop);
  EXPECT_EQ(seen.kinds(), "enter(/enter) over drop(/drop) ");
  EXPECT_EQ(seen.events[2].x, 5);
  EXPECT_EQ(seen.events[2].y, 6);
  EXPECT_EQ(seen.sequence.pending(), 0u);
}

TEST(DragSequenceTest, PathsNobodyAskedForChangeNothing) {
  Seen seen;
  // With nothing pending, kOver is the answer and the paths are dropped.
  EXPECT_EQ(seen.sequence.paths_arrived({"/x"}), Kind::kOver);
  EXPECT_TRUE(seen.events.empty());
}

}  // namespace
}  // namespace qos::shell
