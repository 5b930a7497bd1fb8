#pragma once

// Reading minisign key and signature files, one implementation for run time
// and for the compiler (app/key_id.h reads the compiled-in key with it).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "update/base64.h"

namespace qos::update {

inline constexpr std::size_t kMinisignKeyRecordSize = 42;  // algorithm, key id, Ed25519 key

// A minisign public key: the key record of the key file's second line.
struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};

  // `text` is the key file itself (comment line, then the base64 record).
  static Result<MinisignPublicKey> parse(std::string_view text);
};

// Line `index` (0-based) of a key or signature file. Lines end with LF; a CR
// before it belongs to the line ending; a final line without LF counts.
constexpr std::optional<std::string_view> minisign_line(std::string_view text, std::size_t index) {
  for (std::size_t i = 0; !text.empty(); ++i) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (i == index) return line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

constexpr std::string_view trim_minisign_line(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// A base64 line of exactly N bytes.
template <std::size_t N>
constexpr std::optional<std::array<uint8_t, N>> decode_minisign_record(std::string_view line) {
  const std::optional<FixedBytes<N>> bytes = decode_base64_fixed<N>(trim_minisign_line(line));
  if (!bytes || bytes->size != N) return std::nullopt;
  std::array<uint8_t, N> record{};
  for (std::size_t i = 0; i < N; ++i) record[i] = static_cast<uint8_t>(bytes->data[i]);
  return record;
}

// The key of a public key file; nothing for a file the shell cannot use.
constexpr std::optional<MinisignPublicKey> read_minisign_public_key(std::string_view key_file) {
  const std::optional<std::string_view> line = minisign_line(key_file, 1);
  if (!line) return std::nullopt;
  const auto record = decode_minisign_record<kMinisignKeyRecordSize>(*line);
  if (!record || (*record)[0] != 'E' || ((*record)[1] != 'd' && (*record)[1] != 'D'))
    return std::nullopt;
  MinisignPublicKey key;
  for (std::size_t i = 0; i < key.key_id.size(); ++i) key.key_id[i] = (*record)[2 + i];
  for (std::size_t i = 0; i < key.key.size(); ++i) key.key[i] = (*record)[10 + i];
  return key;
}

// A key id as `minisign` prints it: the eight bytes read as a little-endian
// number, in upper-case hex.
constexpr std::array<char, 16> minisign_key_id_text(const std::array<uint8_t, 8>& key_id) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::array<char, 16> hex{};
  for (std::size_t i = 0; i < 8; ++i) {
    const uint8_t byte = key_id[7 - i];
    hex[2 * i] = kHex[byte >> 4];
    hex[2 * i + 1] = kHex[byte & 0x0f];
  }
  return hex;
}

}  // namespace qos::update
