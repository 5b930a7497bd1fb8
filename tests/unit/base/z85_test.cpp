#include "base/z85.h"

#include <gtest/gtest.h>

#include <vector>

namespace qos {
namespace {

struct Vector {
  std::vector<std::uint8_t> bytes;
  std::string text;
};

// The test vectors of ZeroMQ RFC 32 (Z85).
const std::vector<Vector> kVectors = {
    {{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}, "HelloWorld"},
    {{0x8E, 0x0B, 0xDD, 0x69, 0x76, 0x28, 0xB9, 0x1D, 0x8F, 0x24, 0x55,
      0x87, 0xEE, 0x95, 0xC5, 0xB0, 0x4D, 0x48, 0x96, 0x3F, 0x79, 0x25,
      0x98, 0x77, 0xB4, 0x9C, 0xD9, 0x06, 0x3A, 0xEA, 0xD3, 0xB7},
     "JTKVSB%%)wK0E.X)V>+}o?pNmC{O&4W4b!Ni{Lh6"},
    {{}, ""},
    {{0, 0, 0, 0}, "00000"},
    {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},
};

TEST(Z85, EncodesTheReferenceVectors) {
  for (const Vector& v : kVectors) {
    Result<std::string> text = z85_encode(v.bytes);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, v.text);
  }
}

TEST(Z85, RefusesALengthThatIsNotAMultipleOfFour) {
  EXPECT_FALSE(z85_encode(std::vector<std::uint8_t>{1, 2, 3}).ok());
}

}  // namespace
}  // namespace qos
