/*
 * Finds the running executable, refuses a path that goes through a symbolic link, and derives from
 * it the directory or application bundle that holds the program. The executable's path is worked
 * out on the first call and kept for the life of the process.
 */
#include "update/bundle_path.h"

#include <unistd.h>

#include <mutex>
#include <system_error>

namespace qos::update {
namespace fs = std::filesystem;
namespace {

Result<fs::path> raw_executable_path() {
#if defined(__linux__)
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error(ec.message());
  return path;
#else
#error "no way to find the running executable on this system"
#endif
}

}  // namespace

Result<fs::path> checked_executable_path(const fs::path& raw) {
  std::error_code ec;
  // Checks the file and then each parent: /opt/app/run, /opt/app, /opt, /.
  for (fs::path current = raw; !current.empty(); current = current.parent_path()) {
    if (fs::is_symlink(fs::symlink_status(current, ec))) {
      return make_error("The executable path `" + raw.string() + "` contains a symbolic link");
    }
    // The root is its own parent, so without this the loop would not end.
    if (current == current.parent_path()) break;
  }
  // Must follow the link check, since canonical() resolves links and would hide them. It also
  // reports a path that does not exist.
  fs::path canonical = fs::canonical(raw, ec);
  if (ec) return make_error(ec.message());
  return canonical;
}

Result<fs::path> current_executable_path() {
  // Taken once: after an update has replaced the file, the path the process
  // started from is still the one to relaunch and to replace.
  static std::once_flag once;
  static Result<fs::path> kept = make_error("not determined");
  // A failure is kept as well: later calls return the same error without trying again.
  std::call_once(once, [] {
    auto raw = raw_executable_path();
    kept = raw ? checked_executable_path(*raw) : std::move(raw);
  });
  return kept;
}

Result<fs::path> bundle_path_for(const fs::path& executable) {
  if (!executable.has_parent_path())
    return make_error("Failed to determine updater package extract path.");
  const fs::path directory = executable.parent_path();
  // /Applications/X.app/Contents/MacOS/x yields /Applications/X.app; /opt/app/run yields /opt/app.
  if (directory.string().find("Contents/MacOS") != std::string::npos) {
    const fs::path contents = directory.parent_path();
    if (!contents.has_parent_path())
      return make_error("Failed to determine updater package extract path.");
    return contents.parent_path();
  }
  return directory;
}

}  // namespace qos::update
