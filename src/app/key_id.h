#pragma once

// The id of a minisign public key, worked out at compile time from the base64
// key text a deployment compiles in. Header-only and free of the platform, so
// the unit tests check it and every variant's marker uses it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qos::app::key_id {

inline constexpr size_t kKeyRecordSize = 42;  // algorithm, key id, Ed25519 key
// Large enough for the key file (114 bytes) and its key record.
inline constexpr size_t kMaxDecoded = 256;

struct Bytes {
  std::array<uint8_t, kMaxDecoded> data{};
  size_t size = 0;
};

inline constexpr int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with its padding, as the shell reads the key.
inline constexpr std::optional<Bytes> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    int padding = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
        group <<= 6;
        continue;
      }
      const int value = base64_value(c);
      if (value < 0 || padding > 0) return std::nullopt;
      group = (group << 6) | static_cast<uint32_t>(value);
    }
    const int bytes = 3 - padding;
    for (int k = 0; k < bytes; ++k) {
      if (out.size == kMaxDecoded) return std::nullopt;
      out.data[out.size++] = static_cast<uint8_t>(group >> (16 - 8 * k));
    }
  }
  return out;
}

// The key id of a base64 minisign public-key file, as `minisign` prints it:
// the eight id bytes read as a little-endian number, in upper-case hex.
inline constexpr std::optional<std::array<char, 16>> key_id_of(std::string_view pubkey_base64) {
  const std::optional<Bytes> file = decode_base64(pubkey_base64);
  if (!file) return std::nullopt;
  size_t line_start = 0;
  while (line_start < file->size && file->data[line_start] != '\n') ++line_start;
  ++line_start;
  size_t line_end = line_start;
  while (line_end < file->size && file->data[line_end] != '\n' && file->data[line_end] != '\r')
    ++line_end;
  if (line_start >= file->size) return std::nullopt;
  std::array<char, kMaxDecoded> line{};
  for (size_t i = line_start; i < line_end; ++i)
    line[i - line_start] = static_cast<char>(file->data[i]);
  const std::optional<Bytes> record =
      decode_base64(std::string_view(line.data(), line_end - line_start));
  if (!record || record->size != kKeyRecordSize || record->data[0] != 'E' ||
      (record->data[1] != 'd' && record->data[1] != 'D')) {
    return std::nullopt;
  }
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::array<char, 16> hex{};
  for (size_t i = 0; i < 8; ++i) {
    const uint8_t byte = record->data[2 + 7 - i];
    hex[2 * i] = kHex[byte >> 4];
    hex[2 * i + 1] = kHex[byte & 0x0f];
  }
  return hex;
}

}  // namespace qos::app::key_id
