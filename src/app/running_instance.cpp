/*
 * Holds the process-wide claim on being the running shell. The claim must be made first: releasing
 * it and building the start sign both read the same holder, and both accept an empty one.
 */
#include "app/running_instance.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/gtk/single_instance.h"

namespace qos::app {
namespace {

// Held for the life of the process; the process ends with _exit.
std::unique_ptr<platform::gtk::SingleInstance>& claim() {
  static std::unique_ptr<platform::gtk::SingleInstance> held;
  return held;
}

}  // namespace

void become_running_instance(const std::string& identifier,
                             platform::gtk::GtkPlatform* const& platform) {
  using Role = platform::gtk::SingleInstance::Role;
  Role role = Role::kPrimary;
  // The callback captures the caller's pointer by reference, so it sees a platform set later; that
  // pointer variable must outlive the claim.
  claim() = platform::gtk::SingleInstance::claim(
      identifier,
      [&platform](const std::string& token) {
        if (platform != nullptr) platform->present_windows(token);
      },
      role);
  if (role == Role::kForwarded) {
    // _exit skips stdio's own flushing, so buffered output would be lost without this.
    std::fflush(nullptr);
    _exit(0);
  }
}

void give_up_running_instance() {
  if (claim()) claim()->release();
}

update::StartSign successor_start_sign() {
  // A claim object can exist without holding the name, so both are tested.
  if (!claim() || !claim()->held_name()) return {};
  return {[](int pid) { return claim()->name_held_by(pid); }};
}

}  // namespace qos::app
