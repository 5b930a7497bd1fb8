#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/minisign_key.h"

namespace qos::update {

// A minisign signature file: the package signature, the trusted comment and
// the global signature that binds the comment to the signature.
struct MinisignSignature {
  bool prehashed = false;  // `ED`: signed over the BLAKE2b-512 digest
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // without its `trusted comment: ` prefix
  std::array<uint8_t, 64> global_signature{};

  static Result<MinisignSignature> parse(std::string_view text);
};

// Checks that `package` was signed with `key`, including the trusted comment.
Result<void> verify_minisign(std::string_view package, const MinisignSignature& signature,
                             const MinisignPublicKey& key);

// The whole check as the updater runs it: `signature_base64` and
// `pubkey_base64` are the base64 forms of the signature and key files.
Result<void> verify_package_signature(std::string_view package, std::string_view signature_base64,
                                      std::string_view pubkey_base64);

}  // namespace qos::update
