#include "update/install/library_check.h"

#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <link.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "update/install/loader_report.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;

// More program headers than any linker writes.
constexpr size_t kMaxProgramHeaders = 256;

Error unchecked(std::string_view program, const std::string& reason) {
  return make_error("The package's `" + std::string(program) +
                    "` cannot be checked against this machine's libraries: " + reason);
}

// The descriptor closes with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool read_at(int fd, void* into, size_t size, off_t at) {
  return ::pread(fd, into, size, at) == static_cast<ssize_t>(size);
}

// Whether the file has a loader or a dynamic section to resolve; a file
// without program headers the loader could use has neither.
std::optional<std::string> needs_libraries(const fs::path& executable, bool& needs) {
  needs = false;
  Fd fd(::open(executable.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0) return std::strerror(errno);
  if (::fstat(fd.get(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  ElfW(Ehdr) header{};
  if (!read_at(fd.get(), &header, sizeof header, 0)) return std::nullopt;
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum > kMaxProgramHeaders)
    return std::nullopt;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) entry{};
    const off_t at = static_cast<off_t>(header.e_phoff + i * sizeof entry);
    if (!read_at(fd.get(), &entry, sizeof entry, at)) return std::nullopt;
    if (entry.p_type == PT_DYNAMIC || entry.p_type == PT_INTERP) needs = true;
  }
  return std::nullopt;
}

// Who runs the loader: this process's user, or `nobody` in place of root.
struct Account {
  uid_t uid;
  gid_t gid;
};

std::optional<std::string> account_for_loader(std::optional<Account>& account) {
  account.reset();
  if (::geteuid() != 0) return std::nullopt;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwnam_r("nobody", &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    return "there is no user `nobody` to run the loader as";
  if (entry.pw_uid == 0 || entry.pw_gid == 0) return "the user `nobody` is root";
  account = Account{entry.pw_uid, entry.pw_gid};
  return std::nullopt;
}

struct LoaderRun {
  std::string output;
  int status = 0;  // the exit status, or 128 and the signal
  bool timed_out = false;
  bool too_long = false;
};

// The child's side: nothing but system calls between the fork and the exec.
[[noreturn]] void become_loader(int directory, int null, int out,
                                const std::optional<Account>& account, char* const* argv,
                                char* const* envp) {
  (void)::setpgid(0, 0);
  if (::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(126);
  // Entered while this process may still reach it; the loader then finds the
  // program through its working directory, whoever it runs as.
  if (::fchdir(directory) != 0) ::_exit(126);
  if (account &&
      (::setgroups(0, nullptr) != 0 || ::setresgid(account->gid, account->gid, account->gid) != 0 ||
       ::setresuid(account->uid, account->uid, account->uid) != 0))
    ::_exit(126);
  (void)::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  const struct rlimit no_core { 0, 0 };
  (void)::setrlimit(RLIMIT_CORE, &no_core);
  (void)::close_range(3, ~0U, 0);
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

std::optional<std::string> run_loader(const fs::path& loader, int directory,
                                      const std::string& file,
                                      const std::optional<Account>& account,
                                      const LoaderSettings& settings, LoaderRun& run) {
  // The working directory, reached through the process's own link: a path
  // the loader's user could not walk, and the program's own directory as
  // its origin for the libraries it ships.
  std::string program = "/proc/self/cwd/" + file;
  std::string loader_path = loader.native();
  std::vector<char*> argv{loader_path.data(), program.data(), nullptr};
  // Nothing of the caller's environment: the desk's own libraries decide.
  std::string trace = "LD_TRACE_LOADED_OBJECTS=1";
  std::string bind_now = "LD_BIND_NOW=1";
  std::string warn = "LD_WARN=1";
  std::vector<char*> envp{trace.data(), bind_now.data(), warn.data(), nullptr};

  Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null.get() < 0) return std::strerror(errno);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::strerror(errno);
  Fd in(pipe_fds[0]);
  Fd out(pipe_fds[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return std::strerror(errno);
  if (pid == 0) become_loader(directory, null.get(), out.get(), account, argv.data(), envp.data());
  out.reset();

  const auto deadline = std::chrono::steady_clock::now() + settings.time;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      break;
    }
    pollfd ready{in.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      run.timed_out = polled == 0;
      break;
    }
    char chunk[4096];
    const ssize_t got = ::read(in.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (run.output.size() + static_cast<size_t>(got) > settings.output) {
      run.too_long = true;
      break;
    }
    run.output.append(chunk, static_cast<size_t>(got));
  }
  in.reset();
  // Unreaped, the loader keeps its group's id: whatever it left behind goes
  // with it, and nothing else can carry that id yet.
  if (run.timed_out || run.too_long) {
    (void)::kill(pid, SIGKILL);
  } else {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
  }
  (void)::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> running_loader() {
  const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(::getauxval(AT_PHDR));
  const size_t count = ::getauxval(AT_PHNUM);
  if (headers == nullptr || count == 0 || count > kMaxProgramHeaders) return std::nullopt;
  // Where the headers are in memory against where they say they are.
  std::optional<uintptr_t> bias;
  for (size_t i = 0; i < count; ++i) {
    if (headers[i].p_type == PT_PHDR)
      bias = reinterpret_cast<uintptr_t>(headers) - headers[i].p_vaddr;
  }
  if (!bias) return std::nullopt;
  for (size_t i = 0; i < count; ++i) {
    if (headers[i].p_type != PT_INTERP || headers[i].p_filesz == 0) continue;
    const char* text = reinterpret_cast<const char*>(*bias + headers[i].p_vaddr);
    const std::string_view path(text, ::strnlen(text, headers[i].p_filesz));
    if (path.size() == headers[i].p_filesz || !path.starts_with('/')) return std::nullopt;
    return fs::path(path);
  }
  return std::nullopt;
}

Result<void> check_libraries(const fs::path& executable, std::string_view program,
                             const LoaderSettings& settings) {
  bool needs = false;
  if (auto failed = needs_libraries(executable, needs)) return unchecked(program, *failed);
  if (!needs) return success();
  std::optional<fs::path> loader = settings.loader ? settings.loader : running_loader();
  if (!loader) return unchecked(program, "the running program names no loader");
  std::optional<Account> account;
  if (auto failed = account_for_loader(account)) return unchecked(program, *failed);
  Fd directory(::open(executable.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return unchecked(program, std::strerror(errno));

  LoaderRun run;
  if (auto failed = run_loader(*loader, directory.get(), executable.filename().native(), account,
                               settings, run))
    return unchecked(program, *failed);
  const std::string name(program);
  if (run.timed_out)
    return make_error("This machine's loader did not finish reading the package's `" + name +
                      "` in time");
  if (run.too_long)
    return make_error("This machine's loader said more than " + std::to_string(settings.output) +
                      " bytes about the package's `" + name + "`");
  return judge_loader_report(run.output, run.status, program);
}

}  // namespace qos::update
