/*
 * Tests package verification against fixture files: one package, two public keys and three
 * signature files. The table takes good inputs, bends one of them with helpers that replace a line
 * or the algorithm bytes, and expects either success or an exact error text.
 * verify_package_signature takes the signature and key files as base64 of their whole text, so the
 * cases are encoded once more on top of the base64 records inside them. The last test breaks that
 * outer layer instead of the files.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "update/base64.h"

namespace qos::update {
namespace {

// An unreadable file is reported here but still gives an empty string, so later failures in the
// same test may only follow from this one.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << path;
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string fixture(const std::string& name) {
  return read_file(std::string(QOS_TEST_MINISIGN_DIR) + "/" + name);
}

// Line `index` (0-based) of a signature or key file replaced.
std::string with_line(const std::string& text, size_t index, const std::string& line) {
  // Each line gets its line feed back, so the lines around the replaced one keep their place and
  // content. An index past the last line replaces nothing.
  std::string out;
  size_t start = 0;
  for (size_t i = 0; start < text.size(); ++i) {
    const size_t end = text.find('\n', start);
    out += (i == index ? line : text.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return out;
}

// Counts from 0 and leaves out the line end: for "a\nb\n" and index 1, start is 2 and the next
// line feed is at 3, which gives "b".
std::string line_of(const std::string& text, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// The signature record with its algorithm bytes replaced.
std::string with_algorithm(const std::string& signature_file, const std::string& algorithm) {
  std::string record = decode_base64(line_of(signature_file, 1)).value();
  // The algorithm is the first two bytes, "ED" for prehashed and "Ed" for legacy. Key id and
  // signature stay as they were, so only the algorithm can be the cause of a failure.
  record.replace(0, 2, algorithm);
  return with_line(signature_file, 1, encode_base64(record));
}

// GoogleTest builds a new fixture for each test, so the files are read again every time. The
// members are const; a case that needs other content works on a copy.
class Minisign : public ::testing::Test {
 protected:
  const std::string package_ = read_file(QOS_TEST_MINISIGN_PACKAGE);
  const std::string key_ = fixture("key.pub");
  const std::string other_key_ = fixture("other.pub");
  const std::string prehashed_ = fixture("prehashed.minisig");
  const std::string legacy_ = fixture("legacy.minisig");
  const std::string other_signature_ = fixture("other-key.minisig");
};

// Guards the table below: if a fixture file were made with the wrong algorithm, the rows for
// prehashed and legacy could pass while covering only one of them.
TEST_F(Minisign, FixturesHaveBothAlgorithms) {
  EXPECT_TRUE(MinisignSignature::parse(prehashed_).value().prehashed);
  EXPECT_FALSE(MinisignSignature::parse(legacy_).value().prehashed);
  EXPECT_EQ(MinisignSignature::parse(prehashed_).value().trusted_comment, "release 0.5.1");
}

// Signature and key are kept as plain file text here, which lets rows edit single lines; the loop
// adds the outer base64.
struct VerifyCase {
  const char* name;
  std::string package;
  std::string signature_file;
  std::string key_file;
  const char* failure;  // nullptr when it must verify
};

TEST_F(Minisign, VerificationTable) {
  std::string changed_package = package_;
  // Flips the lowest bit of the middle byte, so the length stays the same and only the content
  // differs.
  changed_package[changed_package.size() / 2] ^= 0x01;
  const char* kFailed = "The signature verification failed";
  // Rows aim at one check each. A changed trusted comment fails although the package still fits,
  // because the global signature on the last line covers the comment. "EDshort" has a known
  // algorithm, so its length is what fails; 63 bytes are one less than a signature; 42 bytes of
  // 'x' are the right length for a key record but carry no known algorithm.
  const VerifyCase cases[] = {
      {"prehashed", package_, prehashed_, key_, nullptr},
      {"legacy", package_, legacy_, key_, nullptr},
      {"crlf line endings", package_,
       [&] {
         // Only the line ends change, so the signed content is the same and the row must verify.
         std::string crlf;
         for (char c : prehashed_) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }(),
       key_, nullptr},
      {"prehashed, one byte changed", changed_package, prehashed_, key_, kFailed},
      {"legacy, one byte changed", changed_package, legacy_, key_, kFailed},
      {"empty package", "", prehashed_, key_, kFailed},
      {"trusted comment changed", package_,
       with_line(prehashed_, 2, "trusted comment: release 9.9.9"), key_, kFailed},
      {"legacy trusted comment changed", package_,
       with_line(legacy_, 2, "trusted comment: release 0.5.1"), key_, kFailed},
      {"algorithm switched to legacy", package_, with_algorithm(prehashed_, "Ed"), key_, kFailed},
      {"another key's signature", package_, other_signature_, key_,
       "The signature was created with a different key than the one provided"},
      {"signature checked with another key", package_, prehashed_, other_key_,
       "The signature was created with a different key than the one provided"},
      {"unknown algorithm", package_, with_algorithm(prehashed_, "EX"), key_,
       "This signature algorithm is not supported by this implementation"},
      {"no trusted comment prefix", package_, with_line(prehashed_, 2, "comment: release 0.5.1"),
       key_, "Invalid encoding in minisign data"},
      {"record not base64", package_, with_line(prehashed_, 1, "!!!!"), key_,
       "Invalid encoding in minisign data"},
      {"record too short", package_, with_line(prehashed_, 1, encode_base64("EDshort")), key_,
       "Invalid encoding in minisign data"},
      {"global signature cut", package_,
       with_line(prehashed_, 3, encode_base64(std::string(63, 'x'))), key_,
       "Invalid encoding in minisign data"},
      {"only two lines", package_, line_of(prehashed_, 0) + "\n" + line_of(prehashed_, 1) + "\n",
       key_, "Invalid encoding in minisign data"},
      {"key of one line", package_, prehashed_, line_of(key_, 0) + "\n",
       "Invalid encoding in minisign data"},
      {"key record mangled", package_, prehashed_,
       with_line(key_, 1, encode_base64(std::string(42, 'x'))),
       "Invalid encoding in minisign data"},
  };
  for (const auto& c : cases) {
    auto verified = verify_package_signature(c.package, encode_base64(c.signature_file),
                                             encode_base64(c.key_file));
    if (!c.failure) {
      EXPECT_TRUE(verified.ok()) << c.name << ": " << verified.error().message;
    } else {
      // ASSERT rather than EXPECT, because the next line reads the error, which a successful
      // result does not have.
      ASSERT_FALSE(verified.ok()) << c.name;
      EXPECT_EQ(verified.error().message, c.failure) << c.name;
    }
  }
}

TEST_F(Minisign, OuterEncodingTexts) {
  const std::string good_key = encode_base64(key_);
  const std::string good_signature = encode_base64(prehashed_);

  // The blank is the first character outside the alphabet: code 32 at offset 3, counted from 0.
  auto not_base64 = verify_package_signature(package_, "not base64!", good_key);
  ASSERT_FALSE(not_base64.ok());
  EXPECT_EQ(not_base64.error().message, "Invalid symbol 32, offset 3.");

  // The signature is good here, so the error must come from the key. One more "=" makes a length
  // that is no multiple of four.
  auto key_not_base64 = verify_package_signature(package_, good_signature, good_key + "=");
  ASSERT_FALSE(key_not_base64.ok());
  EXPECT_EQ(key_not_base64.error().message, "Invalid input length.");

  // The bytes FF and FE never occur in UTF-8. The base64 around them is valid, so decoding works
  // and the failure comes from the check of the decoded text.
  const std::string not_text = encode_base64("\xff\xfe signature");
  auto not_utf8 = verify_package_signature(package_, not_text, good_key);
  ASSERT_FALSE(not_utf8.ok());
  // The message quotes the encoded argument as it was passed, not the decoded bytes.
  EXPECT_NE(not_utf8.error().message.find("`" + not_text + "`"), std::string::npos)
      << not_utf8.error().message;
  EXPECT_NE(not_utf8.error().message.find("base64 form of the signature"), std::string::npos);

  // The raw file instead of its base64 form is a base64 error, not a crash.
  EXPECT_FALSE(verify_package_signature(package_, prehashed_, good_key).ok());
}

}  // namespace
}  // namespace qos::update
