/*
 * Checks the choice between the engine's default compositing and none, made from a list of device
 * entry names. The names are passed in as strings, so the test needs no graphics hardware.
 */
#include "shell/rendering/compositing.h"

#include <gtest/gtest.h>

namespace qos::shell {
namespace {

struct Case {
  const char* what;
  std::vector<std::string> dri_entries;
  Compositing expected;
};

TEST(Compositing, OffOnlyWhereNoRenderNodeIsListed) {
  // The deciding entry is "renderD" followed by a number, in that exact case; card nodes alone do
  // not count.
  const Case cases[] = {
      {"no DRM directory (a virtual display, a container)", {}, Compositing::kOff},
      {"a GPU with its card and render nodes",
       {"by-path", "card0", "renderD128"},
       Compositing::kEngineDefault},
      {"two GPUs", {"card0", "card1", "renderD128", "renderD129"}, Compositing::kEngineDefault},
      {"a display controller without a render node", {"by-path", "card0"}, Compositing::kOff},
      {"a name that only begins like a render node", {"renderD"}, Compositing::kOff},
      {"a render node name in another case", {"RenderD128"}, Compositing::kOff},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compositing_for(c.dri_entries), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace qos::shell
