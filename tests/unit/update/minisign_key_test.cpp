/*
 * Tests the reader of minisign public key files, at compile time through static_assert and at run
 * time through a table. A file is readable when its second line holds a base64 record with a known
 * algorithm and the exact length, and the refused cases each break one of these conditions. Each
 * text in the table goes through both read_minisign_public_key and MinisignPublicKey::parse, which
 * must agree. The remaining tests pin the printed key id, the key bytes and the way lines are
 * split.
 */
#include "update/minisign_key.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qos::update {
namespace {

// Key id 94 CB 1B 40 F4 29 79 DA as stored (minisign prints DA7929F4401BCB94),
// key bytes 00 01 .. 1F.
constexpr std::string_view kRecord = "RWSUyxtA9Cl52gABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f";
// The record is written out again here and, altered, in the cases below, so a change to kRecord
// must be made in all of them.
constexpr std::string_view kKeyFile =
    "untrusted comment: minisign public key DA7929F4401BCB94\n"
    "RWSUyxtA9Cl52gABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f\n";

constexpr bool reads(std::string_view key_file) {
  return read_minisign_public_key(key_file).has_value();
}

// The compiler runs the same reader as the shell (app/key_id.h relies on it).
static_assert(reads(kKeyFile));
// The id is printed from its last stored byte to its first. The last one is DA, so the text starts
// with 'D'.
static_assert(minisign_key_id_text(read_minisign_public_key(kKeyFile)->key_id)[0] == 'D');
// The record is 2 algorithm bytes, 8 id bytes and 32 key bytes, 42 in all or 56 base64 characters
// without padding. The last key byte is thus the last byte of the record.
static_assert(read_minisign_public_key(kKeyFile)->key[31] == 0x1F);
static_assert(!reads(""));
static_assert(!reads("untrusted comment: no record\n"));
static_assert(!reads("c\nWGSUyxtA9Cl52gABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f\n"));
// Ending in `4=` instead of `4f` leaves 41 bytes, still well-formed base64 but one short.
static_assert(!reads("c\nRWSUyxtA9Cl52gABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4=\n"));

struct Case {
  const char* what;
  std::string key_file;
  bool readable;
};

TEST(MinisignKey, ReadsOnlyAWellFormedRecordOnTheSecondLine) {
  const std::string record(kRecord);
  // The NUL case gives its length, as a plain literal would be cut at the NUL: 2 for the first
  // line, 56 for the record and 1 for the last line end make 59.
  const Case cases[] = {
      {"as minisign writes it", std::string(kKeyFile), true},
      {"no final line end", "c\n" + record, true},
      {"CR LF line ends", "c\r\n" + record + "\r\n", true},
      {"blanks around the record", "c\n \t" + record + " \n", true},
      {"algorithm ED", "c\nRUSUyxtA9Cl52gABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f\n", true},
      {"a long comment line", "c" + std::string(5000, 'x') + "\n" + record + "\n", true},
      {"lines after the record", "c\n" + record + "\nanything\n", true},
      {"empty", "", false},
      {"one line", "untrusted comment: minisign public key\n", false},
      {"record on the first line", record + "\n", false},
      {"empty second line", "c\n\n" + record + "\n", false},
      {"algorithm Xd", "c\nWGSUyxtA9Cl52gABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f\n", false},
      {"one byte short", "c\nRWSUyxtA9Cl52gABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4=\n", false},
      {"one byte long", "c\nRWSUyxtA9Cl52gABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fIQ==\n", false},
      {"blank inside the record", "c\nRWSUyxtA9Cl52gAB AgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f\n",
       false},
      {"url-safe alphabet", "c\nRWSUyxtA9Cl52gABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4_\n", false},
      {"padding inside", "c\nRWSU=xtA9Cl52gABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f\n", false},
      {"NUL inside",
       std::string("c\nRWSUyxtA9Cl52gAB\0gMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f\n", 59), false},
      {"bare CR ends the first line", "c\r" + record + "\n", false},
  };
  for (const Case& c : cases) {
    const std::optional<MinisignPublicKey> read = read_minisign_public_key(c.key_file);
    EXPECT_EQ(read.has_value(), c.readable) << c.what;
    // The run-time entry point gives the same verdict, with the reader's text.
    const Result<MinisignPublicKey> parsed = MinisignPublicKey::parse(c.key_file);
    EXPECT_EQ(parsed.ok(), c.readable) << c.what;
    if (!parsed.ok()) {
      // One text stands for every kind of bad key file, be it a missing line, a wrong algorithm or
      // broken base64.
      EXPECT_EQ(parsed.error().message, "Invalid encoding in minisign data") << c.what;
    }
  }
}

TEST(MinisignKey, KeyIdAndKeyBytes) {
  const MinisignPublicKey key = read_minisign_public_key(kKeyFile).value();
  const std::array<char, 16> id = minisign_key_id_text(key.key_id);
  EXPECT_EQ(std::string(id.begin(), id.end()), "DA7929F4401BCB94");
  // Each key byte equals its index, so a copy that starts at the wrong offset or runs backwards
  // shows at once.
  for (size_t i = 0; i < key.key.size(); ++i) EXPECT_EQ(key.key[i], i) << i;
}

TEST(MinisignKey, LinesAsTheFilesAreRead) {
  // Index 1 asks for the second line. "a\n" has none and gives nullopt, while "a\n\nb" has an
  // empty one. A CR is dropped only right before the LF; inside a line it stays.
  const std::pair<const char*, std::optional<std::string_view>> second_lines[] = {
      {"a\nb\n", "b"},       {"a\nb", "b"},       {"a\r\nb\r\n", "b"}, {"a\n\nb", ""},
      {"a\n", std::nullopt}, {"a", std::nullopt}, {"", std::nullopt},  {"a\nb\rc\n", "b\rc"},
  };
  for (const auto& [text, line] : second_lines) EXPECT_EQ(minisign_line(text, 1), line) << text;
}

}  // namespace
}  // namespace qos::update
