/*
 * Feeds made-up dynamic loader output and an exit status to `judge_loader_report`, then compares
 * the verdict with exact text. A single table drives the whole test: a row with an empty refusal
 * must pass, and another row must fail with precisely the message it holds. The rows cover
 * complete reports, absent libraries, versions and symbols, a loader that itself fails, and text
 * shaped to confuse a line-based parser. No loader is run, so the results don't depend on the
 * libraries installed where the test runs.
 */
#include "update/install/loader_report.h"

#include <gtest/gtest.h>

#include <string>

namespace qos::update {
namespace {

// The loader's lines as this machine's prints them, trace mode with warnings.
constexpr const char* kVdso = "\tlinux-vdso.so.1 (0x00007ffd3b5f2000)\n";
// A found library has a name, an arrow, a path and an address. The same arrow stands before `not
// found`, so the arrow by itself doesn't tell the two apart.
constexpr const char* kLibc =
    "\tlibc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x00007f2a1c000000)\n";
constexpr const char* kItself = "\t/lib64/ld-linux-x86-64.so.2 (0x00007f2a1c400000)\n";

// Joins the pieces exactly as given and adds no line breaks, so a row must write its own `\n`. The
// rows for cut reports rely on this to end the text in mid-line.
std::string report(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// Precedence matters where a report holds several problems: the first absent library in the text
// is named, and an absent library wins over an absent version even when the version line comes
// first. Status counts as well: empty output passes with 0 but is refused with 139, and a complete
// list is still refused with status 1.
TEST(LoaderReport, NamesWhatTheMachineLacksAndPassesACompleteReport) {
  // Stops before the opening backtick, so a row appends the quoted name and the rest of the
  // sentence.
  const std::string lacks_library = "The package's `quintara-os` needs the library ";
  // The name is whatever precedes the final ` => not found` on its line, so `libx.so =>
  // /usr/lib/libx.so (0x1)` is quoted whole. Bytes outside printable ASCII, and backticks, become
  // `?`, which keeps the quoting unambiguous; 5000 letters shrink to 160 plus `...`. The row with
  // a NUL passes the length 23 explicitly, because building the string from the bare literal would
  // stop after `\tlib`.
  const struct {
    const char* name;
    std::string report;
    int status;
    std::string refusal;  // empty: passes
  } cases[] = {
      {"every library found", report({kVdso, kLibc, kItself}), 0, ""},
      {"nothing said", "", 0, ""},
      {"a library not found",
       report({kVdso, "\tlibqos-absent.so.1 => not found\n", kLibc, kItself}), 0,
       lacks_library + "`libqos-absent.so.1`, which this machine lacks"},
      {"the first of several missing libraries",
       report({"\tlibicu74.so => not found\n", "\tlibwebp.so.8 => not found\n", kLibc}), 0,
       lacks_library + "`libicu74.so`, which this machine lacks"},
      {"a symbol version missing (the loader's own line, on standard error)",
       report({"/proc/self/cwd/quintara-os: /lib/x86_64-linux-gnu/libc.so.6: version "
               "`GLIBC_2.38' not found (required by /proc/self/cwd/quintara-os)\n",
               kVdso, kLibc, kItself}),
       0,
       "The package's `quintara-os` needs version `GLIBC_2.38` of `libc.so.6`, which this "
       "machine lacks"},
      {"a missing library comes before a missing version",
       report({"/p: /lib/libc.so.6: version `GLIBC_2.99' not found (required by /p)\n",
               "\tlibgone.so.3 => not found\n"}),
       0, lacks_library + "`libgone.so.3`, which this machine lacks"},
      {"a symbol no library defines",
       report({kVdso, kLibc, "undefined symbol: g_task_set_static_name, version GIO_2.0\t(/p)\n"}),
       0,
       "The package's `quintara-os` needs the symbol `g_task_set_static_name`, which this "
       "machine's libraries lack"},
      {"a symbol whose version the library does not define",
       report({"symbol foo version V_2 not defined in file libv.so.1 with link time reference\t"
               "(/p)\n"}),
       0,
       "The package's `quintara-os` needs the symbol `foo`, which this machine's libraries lack"},
      {"the loader cannot read the program",
       "/proc/self/cwd/quintara-os: error while loading shared libraries: "
       "/proc/self/cwd/quintara-os: cannot open shared object file: Permission denied\n",
       127,
       "This machine's loader cannot load the package's `quintara-os`: "
       "/proc/self/cwd/quintara-os: cannot open shared object file: Permission denied"},
      {"the loader fails without a word", "", 139,
       "This machine's loader cannot load the package's `quintara-os`: it ended with status 139"},
      {"a clean list but a failing status", report({kVdso, kLibc}), 1,
       "This machine's loader cannot load the package's `quintara-os`: it ended with status 1"},
      {"not a dynamic program", "\tnot a dynamic executable\n", 1,
       "This machine's loader cannot load the package's `quintara-os`: not a dynamic executable"},
      // Hostile names: the program's own, printed by the loader.
      {"a name with a line break hides nothing",
       report({"\tlibfine.so => /x (0x1)\nlibhidden.so => not found\n", kLibc}), 0,
       lacks_library + "`libhidden.so`, which this machine lacks"},
      {"a name that claims to be found",
       report({"\tlibx.so => /usr/lib/libx.so (0x1) => not found\n"}), 0,
       lacks_library + "`libx.so => /usr/lib/libx.so (0x1)`, which this machine lacks"},
      {"control bytes and quotes come out printable",
       report({"\tlib\x1b[31mred`\x7f\xff.so => not found\n"}), 0,
       lacks_library + "`lib?[31mred???.so`, which this machine lacks"},
      {"a name longer than a line is cut",
       report({"\t" + std::string(5000, 'a') + " => not found\n"}), 0,
       lacks_library + "`" + std::string(160, 'a') + "...`, which this machine lacks"},
      {"NUL bytes in the report", std::string("\tlib\0z.so => not found\n", 23), 0,
       lacks_library + "`lib?z.so`, which this machine lacks"},
      {"a report cut in the middle of a line", report({kLibc, "\tlibcut.so => not fou"}), 0, ""},
      {"a report cut after the marker, without its line break",
       report({kLibc, "\tlibend.so => not found"}), 0,
       lacks_library + "`libend.so`, which this machine lacks"},
      {"a bare marker names nothing but still refuses", " => not found\n", 0,
       lacks_library + "``, which this machine lacks"},
      {"a version line without its end", "/p: /l.so: version `V_1\n", 0, ""},
      {"carriage returns", report({"\tlibcr.so => not found\r\n"}), 0,
       lacks_library + "`libcr.so`, which this machine lacks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void> judged = judge_loader_report(c.report, c.status, "quintara-os");
    if (c.refusal.empty()) {
      EXPECT_TRUE(judged.ok()) << judged.error().message;
      continue;
    }
    // Stops the test at the first row wrongly accepted, since reading an error from a successful
    // result would be meaningless.
    ASSERT_FALSE(judged.ok());
    EXPECT_EQ(judged.error().message, c.refusal);
    // Checks the printable range separately from the expected text. A byte of 0x80 or more fails
    // whether `char` is signed or not: it is negative in one case and above 0x7E in the other. The
    // cast prints the number instead of a raw control byte.
    for (char ch : judged.error().message) EXPECT_TRUE(ch >= ' ' && ch < 0x7F) << int(ch);
  }
}

}  // namespace
}  // namespace qos::update
