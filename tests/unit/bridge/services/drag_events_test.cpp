/*
 * Checks how a native drag becomes a page event: the kind selects the event name and decides
 * whether the payload carries paths, and emit_drag_event hands both to the host in a single emit.
 * The payload test passes paths with each kind, so their absence for over and leave comes from the
 * kind and not from the input.
 */
#include "bridge/services/event/drag_events.h"

#include <gtest/gtest.h>

#include "unit/bridge/recording_host.h"

namespace qos::bridge {
namespace {

using Kind = shell::DragEvent::Kind;

TEST(DragEventsTest, EachKindHasItsEventName) {
  EXPECT_EQ(drag_event_name(Kind::kEnter), "quintara://drag-enter");
  EXPECT_EQ(drag_event_name(Kind::kOver), "quintara://drag-over");
  EXPECT_EQ(drag_event_name(Kind::kDrop), "quintara://drag-drop");
  EXPECT_EQ(drag_event_name(Kind::kLeave), "quintara://drag-leave");
}

TEST(DragEventsTest, EnterAndDropCarryThePathsOverAndLeaveOnlyThePosition) {
  const std::vector<std::string> paths = {"/tmp/a.txt", "/tmp/b c.png"};
  for (Kind kind : {Kind::kEnter, Kind::kDrop}) {
    EXPECT_EQ(drag_event_payload({kind, paths, 10, 20.5}),
              (Json{{"position", {{"x", 10.0}, {"y", 20.5}}}, {"paths", paths}}));
  }
  for (Kind kind : {Kind::kOver, Kind::kLeave}) {
    EXPECT_EQ(drag_event_payload({kind, paths, 1, 2}),
              (Json{{"position", {{"x", 1.0}, {"y", 2.0}}}}));
  }
  // A drop without files still has `paths`, as an empty array, so a page can read its length
  // without testing for the key.
  EXPECT_EQ(drag_event_payload({Kind::kDrop, {}, 0, 0})["paths"], Json::array());
}

TEST(DragEventsTest, ADragIsEmittedToEveryListener) {
  testing::RecordingHost host;
  emit_drag_event(host, {Kind::kDrop, {"/x"}, 3, 4});
  ASSERT_EQ(host.emitted.size(), 1u);
  EXPECT_EQ(host.emitted[0].first, "quintara://drag-drop");
  EXPECT_EQ(host.emitted[0].second["paths"], Json::array({"/x"}));
}

}  // namespace
}  // namespace qos::bridge
