#include <cmath>

#include "shell/context/compiled_context.h"

namespace qos::shell {

// Drawn rather than stored: a blue tile with a white "Q" ring and tail.
WindowIcon make_window_icon() {
  WindowIcon icon;
  const double c = 15.0, outer = 10.5, inner = 6.5;
  for (int y = 0; y < WindowIcon::kSize; ++y) {
    for (int x = 0; x < WindowIcon::kSize; ++x) {
      std::uint8_t* px = &icon.rgba[(y * WindowIcon::kSize + x) * 4];
      double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
      bool ring = d <= outer && d >= inner;
      bool tail = x >= 19 && y >= 19 && x <= 27 && y <= 27 && std::abs(x - y) <= 1;
      bool white = ring || tail;
      px[0] = white ? 255 : 31;
      px[1] = white ? 255 : 111;
      px[2] = white ? 255 : 235;
      px[3] = 255;
    }
  }
  return icon;
}

}  // namespace qos::shell
