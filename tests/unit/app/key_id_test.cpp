#include "app/key_id.h"

#include <gtest/gtest.h>

#include <string>

#include "update/base64.h"

namespace qos::app::key_id {
namespace {

// A key made by `minisign -G`, which printed its id as DA7929F4401BCB94; its
// record stores the id bytes the other way round.
constexpr std::string_view kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgREE3OTI5RjQ0MDFCQ0I5NApSV1NVeXh0QTlDbDUyZ0"
    "dsZ0lI"
    "WDJucjdoemVsVUVDRlo2V0ZSQklmUDcrUFJGR2cvUno5aHhibwo=";

std::string id_text(std::string_view pubkey) {
  const auto id = key_id_of(pubkey);
  return id ? std::string(id->begin(), id->end()) : std::string("none");
}

// Worked out by the compiler, as the marker is.
static_assert(key_id_of(kKey).has_value());
static_assert(!key_id_of("").has_value());
static_assert(key_id_of<kKey.size()>(kKey).has_value());

TEST(KeyId, AsMinisignPrintsIt) {
  const std::pair<std::string_view, const char*> cases[] = {
      {kKey, "DA7929F4401BCB94"},
      // The same key file with CR LF line ends.
      {"dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgREE3OTI5RjQ0MDFCQ0I5NA0KUldTVXl4dEE5Q2w"
       "1MmdHbGdJSFg"
       "ybnI3aHplbFVFQ0ZaNldGUkJJZlA3K1BSRkdnL1J6OWh4Ym8NCg==",
       "DA7929F4401BCB94"},
      // Blanks around the record, which the shell's reader trims.
      {"dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgREE3OTI5RjQ0MDFCQ0I5NAogIFJXU1V5eHRBOUN"
       "sNTJnR2xnSUhYMm5yN2"
       "h6ZWxVRUNGWjZXRlJCSWZQNytQUkZHZy9SejloeGJvCQo=",
       "DA7929F4401BCB94"},
      // Algorithm `ED` names the same kind of key.
      {"dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgREE3OTI5RjQ0MDFCQ0I5NApSVVNVeXh0QTlDbDU"
       "yZ0dsZ0lIWDJ"
       "ucjdoemVsVUVDRlo2V0ZSQklmUDcrUFJGR2cvUno5aHhibwo=",
       "DA7929F4401BCB94"},
  };
  for (const auto& [pubkey, id] : cases) EXPECT_EQ(id_text(pubkey), id);
}

TEST(KeyId, NoneForWhatTheShellCouldNotReadEither) {
  const std::string_view cases[] = {
      "",
      "not base64!",
      kKey.substr(0, kKey.size() - 4),
      // A record whose algorithm is `Xd`.
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgREE3OTI5RjQ0MDFCQ0I5NApXR1NVeXh0QTlDbDUy"
      "Z0dsZ0lIWDJuc"
      "jdoemVsVUVDRlo2V0ZSQklmUDcrUFJGR2cvUno5aHhibwo=",
      // A record one byte short.
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgREE3OTI5RjQ0MDFCQ0I5NApSV1NVeXh0QTlDbDUy"
      "Z0dsZ0lIWDJuc"
      "jdoemVsVUVDRlo2V0ZSQklmUDcrUFJGR2cvUno5aHhZPQo=",
      // A comment line that is not UTF-8: the shell reads the file as text.
      "dW50cnVzdGVkIGNvbW1lbnQ6IP/"
      "+ClJXU1V5eHRBOUNsNTJnR2xnSUhYMm5yN2h6ZWxVRUNGWjZXRlJCSWZQNytQUkZHZy9SejloeGJvCg==",
      // Bits left over in the last symbol (`p` where the key has `o`).
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgREE3OTI5RjQ0MDFCQ0I5NApSV1NVeXh0QTlDbDUy"
      "Z0dsZ0lI"
      "WDJucjdoemVsVUVDRlo2V0ZSQklmUDcrUFJGR2cvUno5aHhibwp=",
      // One line only.
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk=",
  };
  for (std::string_view pubkey : cases) EXPECT_EQ(id_text(pubkey), "none") << pubkey;
}

TEST(KeyId, FileLargerThanTheBoundHasNoId) {
  // The marker's bound is the size of the compiled-in text, so it always fits.
  const std::string file = "untrusted comment: " + std::string(1100, 'x') +
                           "\nRWSUyxtA9Cl52gGlgIHX2nr7hzelUECFZ6WFRBIfP7+PRFGg/Rz9hxbo\n";
  const std::string pubkey = update::encode_base64(file);
  EXPECT_FALSE(key_id_of(pubkey).has_value());
  const auto id = key_id_of<2048>(pubkey);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(std::string(id->begin(), id->end()), "DA7929F4401BCB94");
}

}  // namespace
}  // namespace qos::app::key_id
