/*
 * Checks a package against a minisign signature and public key that arrive as base64 text.
 * verify_package_signature decodes and parses both files, then verify_minisign compares key ids,
 * checks the package signature and last the global signature over the trusted comment. The first
 * failing step ends the check with its error, and success is reported only after both signatures
 * hold.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>

#include "update/base64.h"

namespace qos::update {
namespace {

// Shared by the structural failures of both parsers, so the message does not tell which line was
// malformed.
constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

// Base64, then UTF-8: the settings and the manifest carry the files as text.
Result<std::string> decode_file_text(std::string_view base64) {
  QOS_TRY_ASSIGN(std::string bytes, decode_base64(base64));
  // Checked before parsing, so a wrongly encoded setting gets a message that quotes the value and
  // names the expected form.
  if (!is_valid_utf8(bytes)) {
    return make_error(
        "The value `" + std::string(base64) +
        "` does not decode to text: it must be the base64 form of the signature or key file, "
        "given as a string");
  }
  return bytes;
}

bool ensure_sodium() {
  // sodium_init is safe to call more than once and from several threads.
  return sodium_init() >= 0;
}

}  // namespace

Result<MinisignPublicKey> MinisignPublicKey::parse(std::string_view text) {
  std::optional<MinisignPublicKey> key = read_minisign_public_key(text);
  if (!key) return make_error(std::string(kInvalidEncoding));
  return *key;
}

Result<MinisignSignature> MinisignSignature::parse(std::string_view text) {
  const std::optional<std::string_view> record_line = minisign_line(text, 1);
  const std::optional<std::string_view> comment_line = minisign_line(text, 2);
  const std::optional<std::string_view> global_line = minisign_line(text, 3);
  if (!global_line) return make_error(std::string(kInvalidEncoding));
  // 74 bytes: 2 for the algorithm, 8 for the key id, 64 for the signature. The offsets 2 and 10
  // used below follow from that.
  const auto record = decode_minisign_record<74>(*record_line);
  if (!record) return make_error(std::string(kInvalidEncoding));
  const auto global = decode_minisign_record<64>(*global_line);
  if (!global) return make_error(std::string(kInvalidEncoding));
  // The prefix must match exactly, and the rest is kept untrimmed: the global signature covers
  // those very bytes, so one dropped space would make it fail.
  if (!comment_line->starts_with(kTrustedCommentPrefix))
    return make_error(std::string(kInvalidEncoding));

  MinisignSignature signature;
  const auto& bytes = *record;
  // Only the case of the second letter differs: `ED` signs the digest, `Ed` the package bytes
  // themselves.
  if (bytes[0] == 'E' && bytes[1] == 'D') {
    signature.prehashed = true;
  } else if (bytes[0] == 'E' && bytes[1] == 'd') {
    signature.prehashed = false;
  } else {
    return make_error("This signature algorithm is not supported by this implementation");
  }
  std::copy_n(bytes.begin() + 2, signature.key_id.size(), signature.key_id.begin());
  std::copy_n(bytes.begin() + 10, signature.signature.size(), signature.signature.begin());
  signature.trusted_comment = std::string(comment_line->substr(kTrustedCommentPrefix.size()));
  signature.global_signature = *global;
  return signature;
}

Result<void> verify_minisign(std::string_view package, const MinisignSignature& signature,
                             const MinisignPublicKey& key) {
  // This comparison gives a mismatched key its own clear message; the signature checks below are
  // what decide.
  if (signature.key_id != key.key_id) {
    return make_error("The signature was created with a different key than the one provided");
  }
  // libsodium must be initialised before its other functions are used, so a failure here ends the
  // check.
  if (!ensure_sodium()) return make_error("The signature verification failed");
  const auto* bytes = reinterpret_cast<const unsigned char*>(package.data());

  bool valid = false;
  if (signature.prehashed) {
    // The digest length is part of what was signed: a shorter BLAKE2b output is a different hash,
    // not a prefix of this one. The assertion pins the buffer to 64 bytes, and the hash takes no
    // key.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    crypto_generichash(digest.data(), digest.size(), bytes, package.size(), nullptr, 0);
    valid = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                        key.key.data()) == 0;
  } else {
    valid = crypto_sign_verify_detached(signature.signature.data(), bytes, package.size(),
                                        key.key.data()) == 0;
  }
  if (!valid) return make_error("The signature verification failed");

  // The global signature covers the signature and the trusted comment, so
  // the comment cannot be changed without the key.
  std::string global_message(signature.signature.begin(), signature.signature.end());
  // The message is the 64 raw signature bytes followed by the comment without its prefix, so the
  // comment `v1` gives 66 bytes.
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0) {
    return make_error("The signature verification failed");
  }
  return success();
}

Result<void> verify_package_signature(std::string_view package, std::string_view signature_base64,
                                      std::string_view pubkey_base64) {
  // The key is decoded and parsed before the signature, so when both are malformed the error is
  // about the key.
  QOS_TRY_ASSIGN(const std::string key_text, decode_file_text(pubkey_base64));
  QOS_TRY_ASSIGN(const MinisignPublicKey key, MinisignPublicKey::parse(key_text));
  QOS_TRY_ASSIGN(const std::string signature_text, decode_file_text(signature_base64));
  QOS_TRY_ASSIGN(const MinisignSignature signature, MinisignSignature::parse(signature_text));
  return verify_minisign(package, signature, key);
}

}  // namespace qos::update
