#include "app/run.h"

int main() {
  // The shell reads no arguments of its own: every setting is compiled in.
  qos::app::run();
}
