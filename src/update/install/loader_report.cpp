/*
 * Reduces the text a loader printed to a single verdict. `judge_loader_report` cuts the report
 * into lines and hands each to `read_line`, which recognises a few fixed phrasings and keeps the
 * first hit of each sort in a shared `Findings`. The verdict is chosen only after the last line,
 * so a missing library wins even when a symbol was reported before it. The exit status decides
 * only when no line was recognised. Text taken from the report passes through `printable` before
 * it is stored.
 */
#include "update/install/loader_report.h"

#include <optional>
#include <string>

namespace qos::update {
namespace {

// Longer names are cut: a text must stay one readable line.
constexpr size_t kMaxNameSize = 160;

// These phrases are matched byte for byte, spaces included. A line worded differently sets no
// finding and leaves the exit status to decide.
constexpr std::string_view kNotFound = " => not found";
constexpr std::string_view kVersionLead = "version `";
constexpr std::string_view kVersionEnd = "' not found";
constexpr std::string_view kUndefined = "undefined symbol: ";
constexpr std::string_view kSymbolLead = "symbol ";
constexpr std::string_view kNotDefined = " not defined in file ";
constexpr std::string_view kLoadError = "error while loading shared libraries: ";
constexpr std::string_view kNotDynamic = "not a dynamic executable";

// Printable ASCII without the backtick that quotes it, at most kMaxNameSize.
std::string printable(std::string_view text) {
  std::string out;
  // `substr` clamps to the text's end, so short names need no special case. A cut name comes to
  // 160 characters plus the three dots.
  for (char c : text.substr(0, kMaxNameSize)) {
    const bool plain = c > ' ' && c < 0x7F && c != '`';
    out += plain || c == ' ' ? c : '?';
  }
  if (text.size() > kMaxNameSize) out += "...";
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The last path component.
std::string_view base_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Each field is written once and then left alone, so it holds the first finding of its sort in
// report order.
struct Findings {
  std::optional<std::string> library;
  std::optional<std::pair<std::string, std::string>> version;  // version, library
  std::optional<std::string> symbol;
  std::optional<std::string> complaint;
};

void read_line(std::string_view line, Findings& found) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  // "\tlibname.so.1 => not found"
  if (line.ends_with(kNotFound)) {
    // The return below also applies when a library is already recorded, so that a recognised line
    // is not tried against the later patterns.
    if (!found.library)
      found.library = printable(trim(line.substr(0, line.size() - kNotFound.size())));
    return;
  }
  // "<program>: <library path>: version `NAME' not found (required by <object>)"
  if (size_t lead = line.find(kVersionLead); lead != std::string_view::npos) {
    // A line that has the lead but not this ending is not a version finding and goes on to the
    // patterns below.
    size_t end = line.find(kVersionEnd, lead + kVersionLead.size());
    if (end != std::string_view::npos) {
      if (!found.version) {
        // For "app: /lib/libc.so.6: version `V1' not found" this is "app: /lib/libc.so.6: ".
        // Without its final ": " the last separator is the one after "app", which leaves
        // "/lib/libc.so.6" and finally "libc.so.6".
        std::string_view before = line.substr(0, lead);
        if (before.ends_with(": ")) before.remove_suffix(2);
        size_t colon = before.rfind(": ");
        std::string_view library =
            colon == std::string_view::npos ? before : before.substr(colon + 2);
        std::string_view name =
            line.substr(lead + kVersionLead.size(), end - lead - kVersionLead.size());
        found.version = {printable(name), printable(base_name(trim(library)))};
      }
      return;
    }
  }
  // "undefined symbol: NAME[, version V]\t(<object>)"
  if (line.starts_with(kUndefined)) {
    std::string_view rest = line.substr(kUndefined.size());
    // Without a comma or tab the search gives `npos` and `substr` keeps the whole rest; "foo,
    // version V" gives "foo".
    rest = rest.substr(0, rest.find_first_of(",\t"));
    if (!found.symbol) found.symbol = printable(trim(rest));
    return;
  }
  // "symbol NAME version V not defined in file F with link time reference\t(<object>)"
  if (line.starts_with(kSymbolLead) && line.find(kNotDefined) != std::string_view::npos) {
    std::string_view rest = line.substr(kSymbolLead.size());
    rest = rest.substr(0, rest.find(' '));
    if (!found.symbol) found.symbol = printable(rest);
    return;
  }
  // Searched for anywhere in the line, because other text such as the program's name may stand
  // before it.
  if (size_t at = line.find(kLoadError); at != std::string_view::npos) {
    if (!found.complaint) found.complaint = printable(trim(line.substr(at + kLoadError.size())));
    return;
  }
  // The whole trimmed line must match here, and an earlier complaint is kept.
  if (trim(line) == kNotDynamic && !found.complaint) found.complaint = std::string(kNotDynamic);
}

}  // namespace

Result<void> judge_loader_report(std::string_view report, int exit_status,
                                 std::string_view program) {
  Findings found;
  // A last line without a newline is still read: for "a\nb" the starts are 0 and 2, then 4 ends
  // the loop. An empty report yields no lines.
  for (size_t start = 0; start < report.size();) {
    size_t end = report.find('\n', start);
    if (end == std::string_view::npos) end = report.size();
    read_line(report.substr(start, end - start), found);
    start = end + 1;
  }
  const std::string name = printable(program);
  if (found.library)
    return make_error("The package's `" + name + "` needs the library `" + *found.library +
                      "`, which this machine lacks");
  if (found.version)
    return make_error("The package's `" + name + "` needs version `" + found.version->first +
                      "` of `" + found.version->second + "`, which this machine lacks");
  if (found.symbol)
    return make_error("The package's `" + name + "` needs the symbol `" + *found.symbol +
                      "`, which this machine's libraries lack");
  // A recorded complaint is a failure even if the loader ended with status 0.
  if (found.complaint)
    return make_error("This machine's loader cannot load the package's `" + name +
                      "`: " + *found.complaint);
  if (exit_status != 0)
    return make_error("This machine's loader cannot load the package's `" + name +
                      "`: it ended with status " + std::to_string(exit_status));
  return success();
}

}  // namespace qos::update
