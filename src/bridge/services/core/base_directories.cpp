/*
 * Turns the page's directory numbers into absolute paths by the XDG conventions. The range of the
 * number is checked first, then one switch picks the rule: a variable with a fallback under the
 * home directory, an entry of user-dirs.dirs, or a value taken directly. Variables and the file
 * are reached through the functions in DirectoryEnvironment and read anew on each call, while the
 * executable's directory is fixed when the system environment is made. A directory that cannot be
 * found travels up as an empty optional and becomes a failure text in the last step.
 */
#include "bridge/services/core/base_directories.h"

#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bridge/services/core/path_ops.h"

namespace qos::bridge::path {

namespace {

// A directory without a trailing separator (except the root itself).
std::string as_directory(std::string_view path) {
  std::string out = normalize(path);
  // normalize keeps a trailing separator, so "/home/ana/" loses it here; the size test leaves "/"
  // whole.
  if (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out;
}

// An XDG base directory: the variable when it holds an absolute path, else
// the fallback under the home directory.
std::optional<std::string> xdg(const DirectoryEnvironment& env, std::string_view variable,
                               std::string_view fallback) {
  // A relative value is treated like an unset one: XDG_CACHE_HOME=cache still leads to .cache
  // under the home directory.
  if (auto value = env.variable(variable); value && is_absolute(*value))
    return as_directory(*value);
  auto home = env.variable("HOME");
  if (!home || !is_absolute(*home)) return std::nullopt;
  return as_directory(*home + "/" + std::string(fallback));
}

// A user directory from user-dirs.dirs: `XDG_MUSIC_DIR="$HOME/Music"`.
std::optional<std::string> user_dir(const DirectoryEnvironment& env, std::string_view key) {
  auto home = env.variable("HOME");
  auto config = xdg(env, "XDG_CONFIG_HOME", ".config");
  if (!home || !config) return std::nullopt;
  auto text = env.read_file(*config + "/user-dirs.dirs");
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    // The character after the key must be '=', so a longer key with the same beginning does not
    // match. The size test comes first to keep that index inside the line. Commented lines fail
    // the prefix test.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string value = line.substr(key.size() + 1);
    // The first line with the key decides: a malformed value ends the search with none. Requiring
    // two characters stops a lone quote from counting as both the opening and the closing one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    // With HOME=/home/ana, "$HOME/Music" loses its five leading characters and becomes
    // /home/ana/Music.
    if (value.starts_with("$HOME")) value = *home + value.substr(5);
    if (!is_absolute(value)) return std::nullopt;
    // A user directory set to the home directory itself means "not set".
    if (as_directory(value) == as_directory(*home)) return std::nullopt;
    return as_directory(value);
  }
  return std::nullopt;
}

// Passes a missing base on as missing, so calls can be nested without checks in between.
std::optional<std::string> under(std::optional<std::string> base, std::string_view child) {
  if (!base) return std::nullopt;
  return *base + "/" + std::string(child);
}

std::optional<std::string> find(int directory, const DirectoryEnvironment& env) {
  const std::string& app = env.identifier;
  // The cast relies on resolve_base_directory having checked the range, 1 to 23.
  switch (static_cast<BaseDirectory>(directory)) {
    case BaseDirectory::kAudio: return user_dir(env, "XDG_MUSIC_DIR");
    case BaseDirectory::kCache: return xdg(env, "XDG_CACHE_HOME", ".cache");
    case BaseDirectory::kConfig: return xdg(env, "XDG_CONFIG_HOME", ".config");
    case BaseDirectory::kData:
    case BaseDirectory::kLocalData: return xdg(env, "XDG_DATA_HOME", ".local/share");
    case BaseDirectory::kDocument: return user_dir(env, "XDG_DOCUMENTS_DIR");
    case BaseDirectory::kDownload: return user_dir(env, "XDG_DOWNLOAD_DIR");
    case BaseDirectory::kPicture: return user_dir(env, "XDG_PICTURES_DIR");
    case BaseDirectory::kPublic: return user_dir(env, "XDG_PUBLICSHARE_DIR");
    case BaseDirectory::kVideo: return user_dir(env, "XDG_VIDEOS_DIR");
    case BaseDirectory::kResource:
      if (env.executable_dir.empty()) return std::nullopt;
      return env.executable_dir;
    case BaseDirectory::kTemp: {
      auto tmp = env.variable("TMPDIR");
      // Unlike the other cases this one has an answer whatever the environment holds.
      return tmp && is_absolute(*tmp) ? as_directory(*tmp) : std::string("/tmp");
    }
    case BaseDirectory::kAppConfig: return under(xdg(env, "XDG_CONFIG_HOME", ".config"), app);
    case BaseDirectory::kAppData:
    case BaseDirectory::kAppLocalData: return under(xdg(env, "XDG_DATA_HOME", ".local/share"), app);
    case BaseDirectory::kAppCache: return under(xdg(env, "XDG_CACHE_HOME", ".cache"), app);
    case BaseDirectory::kAppLog:
      // With HOME=/home/ana, XDG_DATA_HOME unset and the identifier "demo", this gives
      // /home/ana/.local/share/demo/logs.
      return under(under(xdg(env, "XDG_DATA_HOME", ".local/share"), app), "logs");
    case BaseDirectory::kDesktop: return user_dir(env, "XDG_DESKTOP_DIR");
    case BaseDirectory::kExecutable: return xdg(env, "XDG_BIN_HOME", ".local/bin");
    case BaseDirectory::kFont: return under(xdg(env, "XDG_DATA_HOME", ".local/share"), "fonts");
    case BaseDirectory::kHome: {
      auto home = env.variable("HOME");
      if (!home || !is_absolute(*home)) return std::nullopt;
      return as_directory(*home);
    }
    case BaseDirectory::kRuntime: {
      // There is no fallback here: without an absolute XDG_RUNTIME_DIR the directory is unknown.
      auto runtime = env.variable("XDG_RUNTIME_DIR");
      if (!runtime || !is_absolute(*runtime)) return std::nullopt;
      return as_directory(*runtime);
    }
    case BaseDirectory::kTemplate: return user_dir(env, "XDG_TEMPLATES_DIR");
  }
  return std::nullopt;
}

}  // namespace

DirectoryEnvironment system_directory_environment(std::string identifier) {
  DirectoryEnvironment env;
  env.variable = [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy. A
    // variable set to nothing counts as unset.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
  env.read_file = [](const std::string& path) -> std::optional<std::string> {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  char exe[4096];
  // readlink writes no terminator, so the view below takes its length from n. On failure
  // executable_dir stays empty and kResource has no answer.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    Result<std::string> dir = dirname(std::string_view(exe, static_cast<std::size_t>(n)));
    if (dir.ok()) env.executable_dir = *dir;
  }
  env.identifier = std::move(identifier);
  return env;
}

Result<std::string> resolve_base_directory(int directory, const DirectoryEnvironment& env) {
  // The bounds are the first and last enumerators; a directory added after kTemplate is refused
  // until the upper one is moved.
  if (directory < static_cast<int>(BaseDirectory::kAudio) ||
      directory > static_cast<int>(BaseDirectory::kTemplate))
    return make_error("unknown path");
  std::optional<std::string> found = find(directory, env);
  if (!found) return make_error("unknown path");
  return *found;
}

}  // namespace qos::bridge::path
