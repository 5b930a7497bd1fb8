/*
 * Builds command text for replacing the application with administrator rights; nothing is run
 * here. replace_bundle_command() passes each path through shell_quote() and joins them into one
 * script, and administrator_applescript() wraps a finished shell command in an AppleScript
 * statement.
 */
#include "update/install/privileged_statement.h"

namespace qos::update {

// For example, it's becomes 'it'\''s'. Empty text becomes '', which is still one word.
std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += '\'';
  return quoted;
}

// The backslash needs escaping as well as the quote: a\b becomes a\\b and a"b becomes a\"b.
std::string applescript_escape(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string replace_bundle_command(const std::filesystem::path& bundle,
                                   const std::filesystem::path& new_tree,
                                   const std::filesystem::path& new_dir,
                                   const std::filesystem::path& old_dir) {
  const std::string b = shell_quote(bundle.native());
  const std::string e = shell_quote(new_tree.native());
  const std::string n = shell_quote(new_dir.native());
  const std::string o = shell_quote(old_dir.native());
  const std::string na = shell_quote((new_dir / "app").native());
  const std::string oa = shell_quote((old_dir / "app").native());
  // mkdir without -p fails on an existing name, so neither directory is reused. The && chain moves
  // the application last, so an earlier failure leaves it where it was. With -T, mv does not move
  // a tree into an existing directory. If putting the old application back fails, the script exits
  // before the final rm, which would delete it.
  return "mkdir -m 700 -- " + n + " || exit 1\n" + "mkdir -m 700 -- " + o + " || { rm -rf -- " + n +
         "; exit 1; }\n" + "if mv -T -- " + e + " " + na + " && chown -R -h 0:0 -- " + na +
         " && chmod -R go-w -- " + na + " && sync -f -- " + na + " && mv -T -- " + b + " " + oa +
         "; then\n" + "  if mv -T -- " + na + " " + b + "; then rm -rf -- " + n + " " + o +
         "; exit 0; fi\n" + "  mv -T -- " + oa + " " + b + " || exit 1\n" + "fi\n" + "rm -rf -- " +
         n + " " + o + "\n" + "exit 1\n";
}

std::string administrator_applescript(std::string_view shell_command) {
  return "do shell script \"" + applescript_escape(shell_command) +
         "\" with administrator privileges";
}

}  // namespace qos::update
