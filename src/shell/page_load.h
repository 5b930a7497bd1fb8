#pragma once

#include <string>
#include <vector>

namespace qos::shell {

// One page-load report of a webview: "started" when a new document has been
// committed, "finished" when it has finished loading.
struct PageLoad {
  std::string url;
  bool finished = false;
};

// A drag over the main webview, taken by the shell instead of the page.
struct DragEvent {
  enum class Kind { kEnter, kOver, kDrop, kLeave };
  Kind kind = Kind::kOver;
  std::vector<std::string> paths;  // only on enter and drop
  double x = 0;
  double y = 0;
};

}  // namespace qos::shell
