// The bit-level line model against what UART hardware does.
#include "sim/line_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using tavrel::sim::CharTime;
using tavrel::sim::LineSettings;
using tavrel::sim::Nanos;
using tavrel::sim::Parity;
using tavrel::sim::PassThrough;
using tavrel::sim::ReceivedChar;
using Bytes = std::vector<std::uint8_t>;

const Bytes kProbe = {0x10, 0x1F, 0x10, 0x03};

LineSettings L(int baud, Parity parity, int data, int stop) { return {baud, parity, data, stop}; }

Bytes AllBytes(int dataBits) {
  Bytes bytes;
  for (int b = 0; b < (1 << dataBits); ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  return bytes;
}

Bytes Values(const std::vector<ReceivedChar>& chars) {
  Bytes out;
  for (const ReceivedChar& c : chars) out.push_back(c.value);
  return out;
}

int Errors(const std::vector<ReceivedChar>& chars) {
  int n = 0;
  for (const ReceivedChar& c : chars) n += c.HasError() ? 1 : 0;
  return n;
}

// --- Equal settings pass every byte through, back to back, at every frame format. ---------

class EqualSettings : public ::testing::TestWithParam<LineSettings> {};

TEST_P(EqualSettings, EveryByteArrivesIntactAndOnTime) {
  const LineSettings s = GetParam();
  const Bytes sent = AllBytes(s.dataBits);
  const auto got = PassThrough(sent, s, s);
  EXPECT_EQ(Values(got), sent);
  EXPECT_EQ(Errors(got), 0);
  ASSERT_EQ(got.size(), sent.size());
  // Each character is delivered at the middle of its first stop bit, one character time apart.
  const Nanos bit = 1'000'000'000LL / s.baudRate;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Nanos expectedStart = static_cast<Nanos>(i) * CharTime(s);
    EXPECT_NEAR(static_cast<double>(got[i].start), static_cast<double>(expectedStart), 2.0 * i);
    // Delivered inside the first stop bit.
    const Nanos stopBit = got[i].start + (tavrel::sim::CharBits(s) - s.stopBits) * bit;
    EXPECT_GT(got[i].end, stopBit);
    EXPECT_LT(got[i].end, stopBit + bit + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, EqualSettings,
                         ::testing::Values(L(110, Parity::None, 8, 1), L(300, Parity::None, 8, 2),
                                           L(9600, Parity::None, 8, 1), L(19200, Parity::Odd, 7, 1),
                                           L(38400, Parity::Even, 8, 2),
                                           L(4800, Parity::Mark, 8, 1),
                                           L(1200, Parity::Space, 7, 2),
                                           L(921600, Parity::Even, 5, 1)),
                         [](const auto& param_info) {
                           std::string name = tavrel::sim::ToString(param_info.param);
                           for (char& c : name) c = c == ' ' ? '_' : c;
                           return name;
                         });

// --- Mismatches: what the physics gives. ---------------------------------------------------

struct Mismatch {
  const char* name;
  LineSettings tx;
  LineSettings rx;
  Nanos gapBits;  // idle line between characters, in bits of the transmitter
  bool intact;    // every byte arrives with its value
  int minErrors;  // at least this many parity or framing errors
};

class Mismatches : public ::testing::TestWithParam<Mismatch> {};

TEST_P(Mismatches, ProbeFrameArrivesAsPhysicsSays) {
  const Mismatch& m = GetParam();
  const Nanos gap = m.gapBits * 1'000'000'000LL / m.tx.baudRate;
  const auto got = PassThrough(kProbe, m.tx, m.rx, gap);
  if (m.intact) {
    EXPECT_EQ(Values(got), kProbe);
  } else {
    EXPECT_NE(Values(got), kProbe);
  }
  EXPECT_GE(Errors(got), m.minErrors);
  if (m.minErrors == 0 && m.intact) {
    EXPECT_EQ(Errors(got), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Physics, Mismatches,
    ::testing::Values(
        // The receiver checks only the first stop bit: the second one is just idle line to it.
        Mismatch{"TwoStopBitsReadWithOne", L(9600, Parity::None, 8, 2), L(9600, Parity::None, 8, 1),
                 0, true, 0},
        // And a one-stop-bit sender keeps a two-stop-bit receiver in step as well.
        Mismatch{"OneStopBitReadWithTwo", L(9600, Parity::None, 8, 1), L(9600, Parity::None, 8, 2),
                 0, true, 0},
        // Odd against even: the data is right, every parity bit is wrong.
        Mismatch{"OddReadAsEven", L(9600, Parity::Odd, 8, 1), L(9600, Parity::Even, 8, 1), 0, true,
                 4},
        // A parity bit where the receiver wants the stop bit: 0x10 and 0x1F carry odd parity 0,
        // which the receiver takes for a low stop bit.
        Mismatch{"OddReadWithoutParity", L(9600, Parity::Odd, 8, 1), L(9600, Parity::None, 8, 1), 0,
                 true, 3},
        // No parity bit where the receiver wants one, back to back: the stop bit is taken for
        // parity and the next start bit for the stop bit, and the receiver loses step.
        Mismatch{"NoParityReadAsEvenBackToBack", L(9600, Parity::None, 8, 1),
                 L(9600, Parity::Even, 8, 1), 0, false, 1},
        // The same with idle line between the characters: each one is read right, and the
        // stop bit (1) fails even parity for bytes with an even count of ones (0x03).
        Mismatch{"NoParityReadAsEvenWithGaps", L(9600, Parity::None, 8, 1),
                 L(9600, Parity::Even, 8, 1), 3, true, 1},
        // Half the rate: garbage, here even with good stop bits (10 1F 10 03 reads 7A 1A).
        Mismatch{"HalfTheBaudRate", L(9600, Parity::None, 8, 1), L(4800, Parity::None, 8, 1), 0,
                 false, 0},
        // Twice the rate: the long start and data bits read as breaks and zeros.
        Mismatch{"TwiceTheBaudRate", L(4800, Parity::None, 8, 1), L(9600, Parity::None, 8, 1), 0,
                 false, 1},
        Mismatch{"FarTooSlow", L(110, Parity::None, 8, 1), L(38400, Parity::Even, 8, 2), 0, false,
                 1},
        Mismatch{"FarTooFast", L(38400, Parity::None, 8, 1), L(110, Parity::None, 8, 1), 0, false,
                 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LineModel, FarTooFastSenderIsMostlyLost) {
  // 38400 against 110: the whole probe lasts less than one bit of the receiver.
  const auto got = PassThrough(kProbe, L(38400, Parity::None, 8, 1), L(110, Parity::None, 8, 1));
  EXPECT_LE(got.size(), 1u);
}

TEST(LineModel, KnownGarbageAtTwiceTheRate) {
  // 0xFF at 4800 is one long low start bit and then high line. A 9600 receiver sees the start
  // bit in its own start bit and bit 0, then ones: 0xFE, with a good stop bit.
  const auto got = PassThrough({0xFF}, L(4800, Parity::None, 8, 1), L(9600, Parity::None, 8, 1));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value, 0xFE);
  EXPECT_FALSE(got[0].HasError());
}

TEST(LineModel, WaveformIsStartDataLsbFirstParityStop) {
  tavrel::sim::Wire wire;
  tavrel::sim::UartTransmitter tx(&wire);
  const LineSettings s = L(1000, Parity::Even, 8, 2);  // 1 ms per bit
  const Nanos end = tx.Send(0x35, 0, s);               // 0011 0101: four ones, parity 0
  EXPECT_EQ(end, 12'000'000);
  const bool expected[] = {false, true,  false, true,  false, true,
                           true,  false, false, false, true,  true};
  for (int bit = 0; bit < 12; ++bit) {
    EXPECT_EQ(wire.LevelAt(bit * 1'000'000 + 500'000), expected[bit]) << "bit " << bit;
  }
  EXPECT_TRUE(wire.LevelAt(-1));  // idle before
  EXPECT_TRUE(wire.LevelAt(50'000'000));
}

TEST(LineModel, CharacterIsDeliveredOnlyOnceItsStopBitIsSampled) {
  tavrel::sim::Wire wire;
  tavrel::sim::UartTransmitter tx(&wire);
  tavrel::sim::UartReceiver rx;
  const LineSettings s = L(110, Parity::None, 8, 1);
  tx.Send(0x41, 0, s);
  const Nanos stopMiddle = 9'500'000'000LL / 110;  // 86.36 ms: 110 baud is really slow
  EXPECT_FALSE(rx.Next(wire, stopMiddle - 1000, s).has_value());
  auto c = rx.Next(wire, stopMiddle + 1000, s);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->value, 0x41);
  EXPECT_NEAR(static_cast<double>(c->end), static_cast<double>(stopMiddle), 10.0);
}

TEST(LineModel, BreakGivesOneZeroByteThenWaitsForIdleLine) {
  tavrel::sim::Wire wire;
  tavrel::sim::UartTransmitter tx(&wire);
  tavrel::sim::UartReceiver rx;
  const LineSettings s = L(9600, Parity::None, 8, 1);
  tx.SetBreak(true, 1'000'000);
  tx.SetBreak(false, 51'000'000);  // 50 ms low: some 48 character times
  tx.Send(0x5A, 60'000'000, s);
  std::vector<ReceivedChar> got;
  while (auto c = rx.Next(wire, 100'000'000, s)) got.push_back(*c);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].breakSeen);
  EXPECT_TRUE(got[0].framingError);
  EXPECT_EQ(got[0].value, 0);
  EXPECT_FALSE(got[1].breakSeen);
  EXPECT_EQ(got[1].value, 0x5A);
  EXPECT_FALSE(got[1].HasError());
}

TEST(LineModel, BreakCutsTheCharacterInProgress) {
  tavrel::sim::Wire wire;
  tavrel::sim::UartTransmitter tx(&wire);
  tavrel::sim::UartReceiver rx;
  const LineSettings s = L(1000, Parity::None, 8, 1);
  tx.Send(0xFF, 0, s);           // would end at 10 ms
  tx.SetBreak(true, 3'000'000);  // the line goes low in its data bits
  tx.SetBreak(false, 30'000'000);
  auto c = rx.Next(wire, 40'000'000, s);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->value, 0x03);  // bits 0 and 1 were out before the break
  EXPECT_TRUE(c->framingError);
  EXPECT_FALSE(rx.Next(wire, 40'000'000, s).has_value());
}

TEST(LineModel, GlitchShorterThanHalfABitIsNoStartBit) {
  tavrel::sim::Wire wire;
  wire.Set(1'000'000, false);
  wire.Set(1'010'000, true);  // 10 us low; a bit at 9600 is 104 us
  tavrel::sim::UartReceiver rx;
  EXPECT_FALSE(rx.Next(wire, 10'000'000, L(9600, Parity::None, 8, 1)).has_value());
}

TEST(LineModel, ReceiverSwitchedOnMidCharacterWaitsForTheNextEdge) {
  tavrel::sim::Wire wire;
  tavrel::sim::UartTransmitter tx(&wire);
  const LineSettings s = L(1000, Parity::None, 8, 1);
  tx.Send(0x00, 0, s);  // low from 0 to 9 ms
  tx.Send(0x7E, 10'000'000, s);
  tavrel::sim::UartReceiver rx;
  rx.Reset(2'000'000);  // switched on inside the first character's low stretch
  std::vector<ReceivedChar> got;
  while (auto c = rx.Next(wire, 40'000'000, s)) got.push_back(*c);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value, 0x7E);
}

TEST(LineModel, CharTimes) {
  EXPECT_EQ(CharTime(L(9600, Parity::None, 8, 1)), 10 * 1'000'000'000LL / 9600);
  EXPECT_EQ(CharTime(L(110, Parity::Even, 8, 2)), 12 * 1'000'000'000LL / 110);
  EXPECT_EQ(tavrel::sim::CharBits(L(300, Parity::Odd, 7, 1)), 10);
}

TEST(LineModel, ForgettingOldChangesKeepsTheLevel) {
  tavrel::sim::Wire wire;
  tavrel::sim::UartTransmitter tx(&wire);
  const LineSettings s = L(9600, Parity::None, 8, 1);
  Nanos t = 0;
  for (int i = 0; i < 100; ++i) t = tx.Send(0x00, t, s);
  tx.SetBreak(true, t + 1000);
  const std::size_t before = wire.ChangeCount();
  wire.ForgetBefore(t);
  EXPECT_LT(wire.ChangeCount(), before);
  EXPECT_TRUE(wire.LevelAt(t + 500));
  EXPECT_FALSE(wire.LevelAt(t + 5000));
}

}  // namespace
