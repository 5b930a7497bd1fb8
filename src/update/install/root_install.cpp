#include "update/install/root_install.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "base/semver.h"
#include "update/install/app_manifest.h"
#include "update/install/install_lock.h"
#include "update/install/new_app_check.h"
#include "update/install/previous_app.h"
#include "update/install/refused_version.h"
#include "update/install/root_installer_protocol.h"
#include "update/install/tree_group.h"
#include "update/install/work_dir.h"
#include "update/minisign.h"
#include "update/regular_file.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;
namespace proto = root_installer;

// The executable of the application, relative to its directory.
constexpr std::string_view kApplicationExecutable = "quintara-os";
// How long the new tree's own installer may take to answer its probe.
constexpr int kProbeTimeoutMs = 10000;

Error os_error(int error) { return make_error(std::strerror(error)); }

Result<std::string> read_line(int fd, std::string& buffered) {
  for (;;) {
    size_t end = buffered.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered.substr(0, end);
      buffered.erase(0, end + 1);
      return line;
    }
    if (buffered.size() > proto::kMaxInputLine)
      return make_error("The installer's input is malformed.");
    char chunk[4096];
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return os_error(errno);
    if (got == 0) return make_error("The installer's input is malformed.");
    buffered.append(chunk, static_cast<size_t>(got));
  }
}

// Group and others lose write permission everywhere in the new tree: what
// root puts in place only root may change.
Result<void> strip_foreign_write(const fs::path& tree) {
  QOS_TRY_ASSIGN(std::vector<fs::path> all, tree_paths(tree));
  for (const fs::path& path : all) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return os_error(errno);
    if (S_ISLNK(st.st_mode)) continue;
    if (::chmod(path.c_str(), st.st_mode & 0755) != 0) return os_error(errno);
  }
  return success();
}

// Runs the new tree's own installer with the probe operation: a release whose
// installer cannot start could never be undone or updated again as root.
Result<void> probe_installer(const fs::path& tree) {
  const fs::path program = tree / std::string(proto::kProgramName);
  const Error refused = make_error("The new version's installer does not start.");
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return os_error(errno);
  pid_t pid = ::fork();
  if (pid < 0) {
    int error = errno;
    ::close(out[0]);
    ::close(out[1]);
    return os_error(error);
  }
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(null, 2) < 0)
      ::_exit(127);
    const std::string operation(proto::kProbe);
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(operation.c_str()),
                          nullptr};
    char* const envp[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
    ::execve(program.c_str(), argv, envp);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string answer;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    int ready = ::poll(&p, 1, kProbeTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char chunk[256];
    ssize_t got = ::read(out[0], chunk, sizeof chunk);
    if (got <= 0 || answer.size() > 1024) break;
    answer.append(chunk, static_cast<size_t>(got));
  }
  ::close(out[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (answer != std::string(proto::kProbeAnswer) + "\n") return refused;
  return success();
}

// The caller's system, with the leftovers beside the application swept once
// the lock is held, and the extracted tree checked as the installation will
// check it, made root's and its installer probed before any step that changes
// the application: nothing of the package runs before its checks passed.
class RootTreeSystem : public InstallSystem {
 public:
  RootTreeSystem(InstallSystem& inner, const InstallTarget& target,
                 std::chrono::seconds restore_window)
      : inner_(inner), target_(target), restore_window_(restore_window) {}
  fs::path temp_directory() override { return inner_.temp_directory(); }
  Result<WorkDir> make_work_dir(const fs::path& parent, std::string_view prefix) override {
    return inner_.make_work_dir(parent, prefix);
  }
  Result<void> extract(std::string_view package, const fs::path& into) override {
    QOS_TRY(inner_.extract(package, into));
    QOS_TRY(check_new_application(into, target_.executable, target_.version));
    QOS_TRY(strip_foreign_write(into));
    return probe_installer(into);
  }
  Result<void> check_libraries(const fs::path& executable, std::string_view program) override {
    return inner_.check_libraries(executable, program);
  }
  std::error_code flush(const fs::path& path) override { return inner_.flush(path); }
  std::error_code exchange(const fs::path& a, const fs::path& b) override {
    return inner_.exchange(a, b);
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    return inner_.rename(from, to);
  }
  void touch(const fs::path& bundle) override { inner_.touch(bundle); }
  void reached(std::string_view step) override { inner_.reached(step); }
  void locked(const fs::path& bundle) override {
    // Root's own leftovers: no user's sweep can take them away. Only those
    // beside this application, and never a tree kept for a restore that is
    // still due.
    remove_stale_work_dirs(bundle, bundle.parent_path(), {restore_window_, restore_window_});
    inner_.locked(bundle);
  }

 private:
  InstallSystem& inner_;
  const InstallTarget& target_;
  std::chrono::seconds restore_window_;
};

static_assert(proto::kPreviousTreePrefix == kPreviousDirPrefix &&
              proto::kPreviousTreeName == kPreviousTreeName);

bool is_previous_tree_name(const std::string& name) {
  const std::string_view prefix = proto::kPreviousTreePrefix;
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

}  // namespace

std::string encode_root_install_request(const RootInstallRequest& request) {
  std::string text(proto::kInputHeader);
  text += '\n' + request.version + '\n' + request.signature + '\n' +
          std::to_string(request.package.size()) + '\n';
  return text + request.package;
}

Result<RootInstallRequest> read_root_install_request(int fd, std::uint64_t max_package_bytes) {
  const Error malformed = make_error("The installer's input is malformed.");
  std::string buffered;
  QOS_TRY_ASSIGN(std::string header, read_line(fd, buffered));
  if (header != proto::kInputHeader) return malformed;
  RootInstallRequest request;
  QOS_TRY_ASSIGN(request.version, read_line(fd, buffered));
  QOS_TRY_ASSIGN(request.signature, read_line(fd, buffered));
  QOS_TRY_ASSIGN(std::string length_text, read_line(fd, buffered));
  std::uint64_t length = 0;
  auto [end, ec] =
      std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
  if (ec != std::errc() || end != length_text.data() + length_text.size() || length_text.empty())
    return malformed;
  if (length > max_package_bytes) return make_error("The package is larger than an update may be.");
  request.package = std::move(buffered);
  if (request.package.size() > length) return malformed;
  request.package.reserve(static_cast<size_t>(length));
  char chunk[65536];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return os_error(errno);
    if (got == 0) break;
    if (request.package.size() + static_cast<size_t>(got) > length) return malformed;
    request.package.append(chunk, static_cast<size_t>(got));
  }
  if (request.package.size() != length) return malformed;
  return request;
}

Result<void> check_root_owned(const fs::path& path, bool regular_file) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return make_error("Refusing `" + path.native() + "`: " + std::strerror(errno));
  const bool right_kind = regular_file ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
  const bool shared_sticky = !regular_file && (st.st_mode & S_ISVTX) != 0;
  if (!right_kind || st.st_uid != 0 || ((st.st_mode & 022) != 0 && !shared_sticky))
    return make_error("Refusing `" + path.native() + "`: it is not root's alone.");
  return success();
}

Result<fs::path> application_of_installer(const fs::path& program) {
  if (!program.is_absolute() || program.filename() != proto::kProgramName)
    return make_error("Refusing `" + program.native() + "`: it is not the installer.");
  QOS_TRY(check_root_owned(program, true));
  const fs::path application = program.parent_path();
  // Every ancestor is root's (a sticky shared one such as /tmp included);
  // the application and its parent are nobody else's to write at all, so
  // that no user can swap what the installer replaces.
  for (fs::path dir = application.parent_path().parent_path();; dir = dir.parent_path()) {
    QOS_TRY(check_root_owned(dir));
    if (dir == dir.parent_path()) break;
  }
  for (const fs::path& dir : {application, application.parent_path()}) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & 022) != 0)
      return make_error("Refusing `" + dir.native() + "`: it is not root's alone.");
  }
  return application;
}

Result<void> root_install(std::string_view operation, const fs::path& application,
                          const RootInstallRequest& request, const RootInstallerConfig& config,
                          InstallSystem& system) {
  if (operation != proto::kInstall && operation != proto::kDowngrade)
    return make_error("Unknown operation.");
  QOS_TRY(check_root_owned(application));
  QOS_TRY(check_root_owned(application.parent_path()));
  // What an installer killed earlier left goes whatever this run's outcome,
  // but only under the lock (never while another installation works) and
  // never a tree kept for a restore still due. A held lock leaves it to the
  // installation, which sweeps once it holds the lock.
  if (Result<InstallLock> free = InstallLock::acquire(application.parent_path(), {}))
    remove_stale_work_dirs(application, application.parent_path(),
                           {config.restore_window, config.restore_window});
  QOS_TRY(verify_package_signature(request.package, request.signature, config.pubkey_base64));
  QOS_TRY_ASSIGN(SemVer announced, SemVer::parse(request.version));
  QOS_TRY_ASSIGN(SemVer installed, SemVer::parse(config.installed_version));
  if (operation == proto::kInstall && compare_versions(announced, installed) <= 0)
    return make_error("Refusing version " + request.version +
                      ": it is not newer than the installed " + config.installed_version + ".");
  InstallTarget target{application,       fs::path(kApplicationExecutable), request.version,
                       request.signature, operation == proto::kDowngrade,   config.lock_wait};
  // The replaced tree stays beside the application, root's, until the user's
  // shell has seen the new version start; `restore` puts it back otherwise.
  target.keep_previous = true;
  RootTreeSystem root_system(system, target, config.restore_window);
  QOS_TRY(install_package(request.package, target, PrivilegedRunner{}, root_system));
  if (std::optional<PreviousApp> previous = take_previous_app()) previous->keep();
  clear_refused_version(application);
  return success();
}

Result<void> restore_previous_tree(const fs::path& application, const RootInstallerConfig& config,
                                   InstallSystem& system) {
  const fs::path parent = application.parent_path();
  QOS_TRY(check_root_owned(application));
  QOS_TRY(check_root_owned(parent));
  QOS_TRY_ASSIGN(InstallLock lock, InstallLock::acquire(parent, config.lock_wait));
  const Error nothing = make_error("There is no previous version to put back.");
  const Error too_late =
      make_error("The previous version was replaced too long ago to be put back.");
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_previous_tree_name(it->path().filename().native())) found.push_back(it->path());
  }
  if (ec) return make_error(ec.message());
  const auto kept_within_window = [&config](const fs::path& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && changed_within(st, config.restore_window);
  };
  // Only the installation just made can be undone; a way back that the
  // window has closed on is swept.
  if (std::any_of(found.begin(), found.end(),
                  [&](const fs::path& dir) { return !kept_within_window(dir); })) {
    remove_stale_work_dirs(application, parent, {config.restore_window, config.restore_window});
    if (found.size() == 1) return too_late;
  }
  if (found.size() != 1) return nothing;
  const fs::path work = found.front();
  QOS_TRY(check_root_owned(work));
  const fs::path previous = work / std::string(proto::kPreviousTreeName);
  QOS_TRY(check_root_owned(previous));
  const fs::path marker = work / std::string(kWorkDirMarkerName);
  Result<int> opened = open_regular_file(marker);
  if (!opened) return nothing;
  const int fd = *opened;
  struct stat st {};
  // Held means another process still works with it.
  const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (!ours) {
    ::close(fd);
    return nothing;
  }
  if (!kept_within_window(work)) {
    ::close(fd);
    return too_late;
  }
  Result<void> checked = check_application_dir(previous);
  if (!checked) {
    ::close(fd);
    return checked;
  }
  // The installer that runs is the refused release's own: its version is
  // the one the start-up task must not install again.
  Result<void> recorded = record_refused_version(application, config.installed_version);
  if (!recorded) {
    ::close(fd);
    return recorded;
  }
  std::error_code swapped;
  {
    std::unique_lock swapping = begin_swap();
    swapped = system.exchange(previous, application);
  }
  if (swapped) {
    ::close(fd);
    return make_error(swapped.message());
  }
  system.reached("restored");
  (void)remove_work_dir(work);
  ::close(fd);
  system.touch(application);
  return success();
}

}  // namespace qos::update
