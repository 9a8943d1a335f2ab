#include "link/be_codec.h"

#include <bit>

// Every byte is placed by shifting an unsigned value, so the host order and the alignment of
// the address never matter, and no pointer is reinterpreted as a wider type.

namespace tavrel::link {

std::uint16_t GetBE16(const std::uint8_t* source) {
  return static_cast<std::uint16_t>((unsigned{source[0]} << 8) | unsigned{source[1]});
}

std::uint32_t GetBE32(const std::uint8_t* source) {
  return (std::uint32_t{source[0]} << 24) | (std::uint32_t{source[1]} << 16) |
         (std::uint32_t{source[2]} << 8) | std::uint32_t{source[3]};
}

float GetBEFloat(const std::uint8_t* source) { return std::bit_cast<float>(GetBE32(source)); }

double GetBEDouble(const std::uint8_t* source) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) {
    bits = (bits << 8) | std::uint64_t{source[i]};
  }
  return std::bit_cast<double>(bits);
}

void PutBE16(std::uint16_t value, std::uint8_t* destination) {
  destination[0] = static_cast<std::uint8_t>(value >> 8);
  destination[1] = static_cast<std::uint8_t>(value);
}

void PutBE32(std::uint32_t value, std::uint8_t* destination) {
  destination[0] = static_cast<std::uint8_t>(value >> 24);
  destination[1] = static_cast<std::uint8_t>(value >> 16);
  destination[2] = static_cast<std::uint8_t>(value >> 8);
  destination[3] = static_cast<std::uint8_t>(value);
}

void PutBEDouble(double value, std::uint8_t* destination) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) {
    destination[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  }
}

}  // namespace tavrel::link
