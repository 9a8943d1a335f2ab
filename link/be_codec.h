// Multi-byte fields of packet bodies in the receiver's byte order, most significant first.
// No alignment needed; each byte is placed by its significance, whatever the host order.
#pragma once

#include <cstdint>

namespace tavrel::link {

std::uint16_t GetBE16(const std::uint8_t* source);
std::uint32_t GetBE32(const std::uint8_t* source);
float GetBEFloat(const std::uint8_t* source);
double GetBEDouble(const std::uint8_t* source);
void PutBE16(std::uint16_t value, std::uint8_t* destination);
void PutBE32(std::uint32_t value, std::uint8_t* destination);
void PutBEDouble(double value, std::uint8_t* destination);

}  // namespace tavrel::link
