/*
 * Checks base64 decoding and encoding and the UTF-8 test, partly while compiling and partly at run
 * time. The same texts go through the decoder that returns a string, the one with a fixed buffer
 * and the one that passes bytes to a callback, so a difference between them in what they accept
 * shows up. Refusals are compared by their exact text, offset included.
 */
#include "update/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qos::update {
namespace {

// Asks whether there is a result before looking at it, so a refused text gives false instead of a
// read from an empty optional.
constexpr bool decodes_to(std::string_view text, std::string_view bytes) {
  const auto decoded = decode_base64_fixed<16>(text);
  return decoded && decoded->view() == bytes;
}

// The compiler runs the same decoder (app/key_id.h reads the compiled-in key).
static_assert(decodes_to("Zm9vYmE=", "fooba"));
// Uses both symbols that are neither letters nor digits, and yields bytes above 0x7f.
static_assert(decodes_to("+/8=", "\xfb\xff"));
static_assert(decodes_to("", ""));
static_assert(!decode_base64_fixed<16>("Zh=="));    // bits left over
static_assert(!decode_base64_fixed<16>("Z==="));    // too much padding
static_assert(!decode_base64_fixed<16>("Zm9v\n"));  // no whitespace
static_assert(!decode_base64_fixed<2>("Zm9v"));     // more than it may hold
// The fault is placed at the "a" that follows the padding, offset 3, not at the "=" before it.
static_assert(decode_base64_each("Zg=a", [](char) {})->offset == 3);
// The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
// "a" after \xb1 would become part of the escape. The refused bytes encode a surrogate, which
// UTF-8 does not allow.
static_assert(is_valid_utf8("ma\xc3\xb1"
                            "ana") &&
              !is_valid_utf8("\xed\xa0\x80"));

TEST(Base64, DecodesRfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                       {"Zg==", "f"},
                                                       {"Zm8=", "fo"},
                                                       {"Zm9v", "foo"},
                                                       {"Zm9vYg==", "foob"},
                                                       {"Zm9vYmE=", "fooba"},
                                                       {"Zm9vYmFy", "foobar"},
                                                       {"+/8=", "\xfb\xff"}};
  for (const auto& [text, bytes] : cases) {
    auto decoded = decode_base64(text);
    ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, bytes) << text;
    EXPECT_EQ(encode_base64(bytes), text);
    EXPECT_EQ(decode_base64_fixed<8>(text)->view(), bytes) << text;
  }
}

// In "Zh==" the "h" has the value 33, binary 100001. One byte needs just the top two bits of the
// second symbol, so the lower four, 0001, are left over and must be zero; "g", 100000, passes.
TEST(Base64, RefusalTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zm9v!", "Invalid symbol 33, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9vYg", "Invalid input length."},
      {"Zm9", "Invalid input length."},
      {"Zg=", "Invalid input length."},
      {"Zg=a", "Invalid symbol 97, offset 3."},
      {"Z===", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm9v-_==", "Invalid symbol 45, offset 4."},
  };
  for (const auto& [text, failure] : cases) {
    auto decoded = decode_base64(text);
    ASSERT_FALSE(decoded.ok()) << text;
    // A symbol is named by its decimal character code, so "!" appears as 33. A bad symbol is
    // reported ahead of a bad length: "Zm9v!" has five characters, yet the message names the
    // symbol.
    EXPECT_EQ(decoded.error().message, failure) << text;
    EXPECT_FALSE(decode_base64_fixed<64>(text)) << text;
  }
}

// Texts a page, a server or a deployer could hand over, each refused the same
// way whether the shell or the compiler reads it, and nothing decoded.
TEST(Base64, HostileTexts) {
  // These are string views so that one entry can carry zero bytes: with its length given, the text
  // does not end at the first of them.
  const std::string_view cases[] = {
      "=",
      "==",
      "====",
      "A===",
      "AA=A",
      "A=AA",
      "AAA=AAAA",
      "AA==AA==",
      "Zg==Zg==",
      std::string_view("Zm9v\0\0\0\0", 8),
      "\xff\xff\xff\xff",
      "Zm9v\r\n",
      " Zm9v",
      "Zm9v ",
      "Zm9v=",
      "Zm9v====",
      "Zm9vYg=",
      "Zm9vYg===",
      "Zm9vYh==",
      "Zm9vYmF=",
      "-_-_",
      "Zm9v\x80"
      "AAA",
  };
  for (std::string_view text : cases) {
    std::string bytes;
    const auto fault = decode_base64_each(text, [&bytes](char c) { bytes.push_back(c); });
    EXPECT_TRUE(fault.has_value()) << text;
    // The callback must not have run even when the fault comes last. "Zm9v " opens with four good
    // symbols, yet no byte may be passed on.
    EXPECT_TRUE(bytes.empty()) << text;
    EXPECT_FALSE(decode_base64(text).ok()) << text;
    EXPECT_FALSE(decode_base64_fixed<64>(text)) << text;
  }
}

// The limit counts decoded bytes, not symbols or padding: "Zm9vYmE=" has eight characters but
// holds five bytes, so a buffer of 5 is enough and one of 4 is refused.
TEST(Base64, FixedBufferHoldsExactlyItsSize) {
  EXPECT_EQ(decode_base64_fixed<3>("Zm9v")->view(), "foo");
  EXPECT_FALSE(decode_base64_fixed<2>("Zm9v"));
  EXPECT_EQ(decode_base64_fixed<5>("Zm9vYmE=")->view(), "fooba");
  EXPECT_FALSE(decode_base64_fixed<4>("Zm9vYmE="));
}

TEST(Utf8, AcceptsWellFormedAndRefusesTheRest) {
  for (const char* good : {"", "plain",
                           "ma\xc3\xb1"
                           "ana",
                           "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbf\xbf"}) {
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  }
  // Among these are a lone continuation byte, two overlong forms of "/", a surrogate, a value just
  // past U+10FFFF, and a sequence cut short after good text.
  for (const char* bad : {"\x80", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                          "\xf4\x90\x80\x80", "\xff", "ok\xe2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

}  // namespace
}  // namespace qos::update
