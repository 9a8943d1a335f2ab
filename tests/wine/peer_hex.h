// Bytes as hex text, the way both ends of the Wine test peer's line protocol carry them: the
// Windows test programs and the native peer include this one header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wine_test {

inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// False (and no bytes) for text of odd length or with a character that is no hex digit.
inline bool FromHex(const std::string& text, std::vector<std::uint8_t>* bytes) {
  bytes->clear();
  if (text.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) {
      bytes->clear();
      return false;
    }
    bytes->push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

}  // namespace wine_test
