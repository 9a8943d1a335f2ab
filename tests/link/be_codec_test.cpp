// Big-endian field codec: known vectors at every alignment, and writer/reader round trips.
#include "link/be_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace tavrel::link;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A buffer with room to place a field at offsets 0..7, so every alignment is exercised.
class CodecTest : public ::testing::TestWithParam<int> {
 protected:
  // Fills the whole buffer with 0xEE, then copies the field to offset GetParam() and returns a
  // pointer to it, so readers see the field at that alignment.
  std::uint8_t* At(const Bytes& bytes) {
    std::memset(buffer_.data(), 0xEE, buffer_.size());
    std::memcpy(buffer_.data() + GetParam(), bytes.data(), bytes.size());
    return buffer_.data() + GetParam();
  }
  // Same 0xEE fill with no field, for writer tests; Written later relies on that fill to spot
  // stray stores.
  std::uint8_t* Cleared() {
    std::memset(buffer_.data(), 0xEE, buffer_.size());
    return buffer_.data() + GetParam();
  }
  // The field's bytes, and a check that the bytes around it were left alone.
  Bytes Written(std::size_t width) {
    for (int i = 0; i < GetParam(); ++i) EXPECT_EQ(buffer_[i], 0xEE) << "before, index " << i;
    // Starts just past the field, e.g. offset 3 and width 4 checks indices 7 to 23.
    for (std::size_t i = GetParam() + width; i < buffer_.size(); ++i) {
      EXPECT_EQ(buffer_[i], 0xEE) << "after, index " << i;
    }
    return Bytes(buffer_.begin() + GetParam(), buffer_.begin() + GetParam() + width);
  }

  // alignas(8) makes offset 0 eight-byte aligned, so offsets 1 to 7 cover every misalignment; 24
  // bytes leaves room for the widest case, an 8-byte field at offset 7 ending at 15.
  alignas(8) std::array<std::uint8_t, 24> buffer_{};
};

TEST_P(CodecTest, Reads16) {
  // The first byte is the high one: 0x01 * 256 + 0x02 = 258.
  EXPECT_EQ(GetBE16(At({0x01, 0x02})), 258);
  EXPECT_EQ(GetBE16(At({0xFF, 0x80})), 0xFF80);
  EXPECT_EQ(GetBE16(At({0x00, 0xFF})), 0x00FF);
}

// A byte with its top bit set must not spread into the higher bits, e.g. 0x80 in the third byte
// gives 0x8000, not 0xFFFF8000.
TEST_P(CodecTest, Reads32WithoutSignSpreading) {
  EXPECT_EQ(GetBE32(At({0x80, 0x00, 0x00, 0x00})), 0x80000000u);
  EXPECT_EQ(GetBE32(At({0x00, 0x00, 0x00, 0xFF})), 255u);
  EXPECT_EQ(GetBE32(At({0x00, 0x00, 0x80, 0x00})), 0x8000u);
  EXPECT_EQ(GetBE32(At({0x12, 0x34, 0x56, 0x78})), 0x12345678u);
}

TEST_P(CodecTest, ReadsFloatAndDouble) {
  EXPECT_EQ(GetBEFloat(At({0x3F, 0x80, 0x00, 0x00})), 1.0f);
  EXPECT_EQ(GetBEFloat(At({0xC0, 0x00, 0x00, 0x00})), -2.0f);
  EXPECT_EQ(GetBEDouble(At({0x3F, 0xF0, 0, 0, 0, 0, 0, 0})), 1.0);
  EXPECT_EQ(GetBEDouble(At({0xC0, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18})), -3.141592653589793);
}

TEST_P(CodecTest, Writes16And32) {
  PutBE16(258, Cleared());
  EXPECT_EQ(Written(2), Bytes({0x01, 0x02}));
  PutBE32(1, Cleared());
  EXPECT_EQ(Written(4), Bytes({0x00, 0x00, 0x00, 0x01}));
  PutBE32(0xDEADBEEF, Cleared());
  EXPECT_EQ(Written(4), Bytes({0xDE, 0xAD, 0xBE, 0xEF}));
}

TEST_P(CodecTest, WritesDouble) {
  PutBEDouble(1.0, Cleared());
  EXPECT_EQ(Written(8), Bytes({0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  // -0.0 equals 0.0 as a value, so only the bytes show that the sign bit lands in the first byte.
  PutBEDouble(-0.0, Cleared());
  EXPECT_EQ(Written(8), Bytes({0x80, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_P(CodecTest, WritersInvertReadersBitForBit) {
  for (std::uint16_t v :
       {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{0x8001}, std::uint16_t{0xFFFF}}) {
    std::uint8_t* p = Cleared();
    PutBE16(v, p);
    EXPECT_EQ(GetBE16(p), v);
  }
  for (std::uint32_t v : {0u, 1u, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x01020304u}) {
    std::uint8_t* p = Cleared();
    PutBE32(v, p);
    EXPECT_EQ(GetBE32(p), v);
    // Reading the same four bytes as a float must keep every bit, so the float path shares the
    // 32-bit byte order.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(GetBEFloat(p)), v);
  }
  for (unsigned long long bits :
       {0x0ull, 0x1ull /* smallest denormal */, 0x8000000000000000ull,
        0x7FF0000000000000ull /* infinity */, 0x7FF8000000000123ull /* NaN with payload */,
        0xFFF4000000000001ull /* signalling NaN */, 0x0123456789ABCDEFull}) {
    std::uint8_t* p = Cleared();
    PutBEDouble(std::bit_cast<double>(bits), p);
    // Bits are compared rather than values because a NaN never equals itself, and its payload and
    // quiet bit must survive.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(GetBEDouble(p)), bits) << std::hex << bits;
    // The first four bytes hold the double's high 32 bits.
    EXPECT_EQ(GetBE32(p), static_cast<std::uint32_t>(bits >> 32));
    EXPECT_EQ(GetBE32(p + 4), static_cast<std::uint32_t>(bits));
  }
}

// Range(0, 8) yields offsets 0 to 7, named Offset0 to Offset7.
INSTANTIATE_TEST_SUITE_P(Offsets, CodecTest, ::testing::Range(0, 8),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return "Offset" + std::to_string(param.param);
                         });

}  // namespace
