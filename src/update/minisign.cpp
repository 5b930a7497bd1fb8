#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "update/base64.h"

namespace qos::update {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

// Lines end with LF; a CR before it belongs to the line ending. A final line
// without LF still counts.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// A base64 line of exactly `size` bytes.
Result<std::string> decode_record(std::string_view line, size_t size) {
  auto bytes = decode_base64(trim(line));
  if (!bytes || bytes->size() != size) return make_error(std::string(kInvalidEncoding));
  return std::move(bytes).value();
}

template <size_t N>
void copy_bytes(std::string_view from, std::array<uint8_t, N>& to) {
  std::copy_n(reinterpret_cast<const uint8_t*>(from.data()), N, to.begin());
}

// Base64, then UTF-8: the settings and the manifest carry the files as text.
Result<std::string> decode_file_text(std::string_view base64) {
  QOS_TRY_ASSIGN(std::string bytes, decode_base64(base64));
  if (!is_valid_utf8(bytes)) {
    return make_error("The value `" + std::string(base64) +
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
  const auto lines = split_lines(text);
  if (lines.size() < 2) return make_error(std::string(kInvalidEncoding));
  QOS_TRY_ASSIGN(const std::string record, decode_record(lines[1], 42));
  if (record[0] != 'E' || (record[1] != 'd' && record[1] != 'D')) return make_error(std::string(kInvalidEncoding));
  MinisignPublicKey key;
  copy_bytes(std::string_view(record).substr(2, 8), key.key_id);
  copy_bytes(std::string_view(record).substr(10, 32), key.key);
  return key;
}

Result<MinisignSignature> MinisignSignature::parse(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() < 4) return make_error(std::string(kInvalidEncoding));
  QOS_TRY_ASSIGN(const std::string record, decode_record(lines[1], 74));
  const std::string_view comment_line = lines[2];
  QOS_TRY_ASSIGN(const std::string global, decode_record(lines[3], 64));
  if (!comment_line.starts_with(kTrustedCommentPrefix)) return make_error(std::string(kInvalidEncoding));

  MinisignSignature signature;
  if (record[0] == 'E' && record[1] == 'D') {
    signature.prehashed = true;
  } else if (record[0] == 'E' && record[1] == 'd') {
    signature.prehashed = false;
  } else {
    return make_error("This signature algorithm is not supported by this implementation");
  }
  copy_bytes(std::string_view(record).substr(2, 8), signature.key_id);
  copy_bytes(std::string_view(record).substr(10, 64), signature.signature);
  signature.trusted_comment = std::string(comment_line.substr(kTrustedCommentPrefix.size()));
  copy_bytes(global, signature.global_signature);
  return signature;
}

Result<void> verify_minisign(std::string_view package, const MinisignSignature& signature,
                             const MinisignPublicKey& key) {
  if (signature.key_id != key.key_id) {
    return make_error("The signature was created with a different key than the one provided");
  }
  if (!ensure_sodium()) return make_error("The signature verification failed");
  const auto* bytes = reinterpret_cast<const unsigned char*>(package.data());

  bool valid = false;
  if (signature.prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    crypto_generichash(digest.data(), digest.size(), bytes, package.size(), nullptr, 0);
    valid = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) == 0;
  } else {
    valid = crypto_sign_verify_detached(signature.signature.data(), bytes, package.size(), key.key.data()) == 0;
  }
  if (!valid) return make_error("The signature verification failed");

  // The global signature covers the signature and the trusted comment, so
  // the comment cannot be changed without the key.
  std::string global_message(signature.signature.begin(), signature.signature.end());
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
  QOS_TRY_ASSIGN(const std::string key_text, decode_file_text(pubkey_base64));
  QOS_TRY_ASSIGN(const MinisignPublicKey key, MinisignPublicKey::parse(key_text));
  QOS_TRY_ASSIGN(const std::string signature_text, decode_file_text(signature_base64));
  QOS_TRY_ASSIGN(const MinisignSignature signature, MinisignSignature::parse(signature_text));
  return verify_minisign(package, signature, key);
}

}  // namespace qos::update
