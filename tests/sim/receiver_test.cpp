// The simulated receiver's packet handling: its frame decoder, the configuration packet's
// codes and the replies it builds.
#include "sim/receiver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One decoded frame: the id byte and the unstuffed body. Defaulted equality lets a whole list of
// frames be checked in one EXPECT_EQ.
struct Frame {
  std::uint8_t id;
  Bytes body;
  bool operator==(const Frame&) const = default;
};

// Feeds the stream one byte at a time through a single decoder. It records a Frame each time Feed
// reports a completed one, so frames come out in stream order and a frame still open at the end is
// not returned.
std::vector<Frame> Decode(const Bytes& stream) {
  tavrel::sim::FrameDecoder decoder;
  std::vector<Frame> frames;
  for (std::uint8_t b : stream) {
    if (decoder.Feed(b)) frames.push_back({decoder.Id(), decoder.Body()});
  }
  return frames;
}

struct StreamCase {
  const char* name;
  Bytes stream;
  std::vector<Frame> frames;
};

class DecoderStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DecoderStreams, GiveTheFramesInOrder) {
  EXPECT_EQ(Decode(GetParam().stream), GetParam().frames);
}

// A frame opens with 0x10 and its id and closes with 0x10 0x03, and a 0x10 in the body is sent
// doubled. In StuffedDleInBody, 0x10 0x10 0x03 gives the body 0x10 0x03, and only the following
// 0x10 0x03 ends the frame. A 0x10 plus an id inside an open frame abandons the cut frame and
// starts the new one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderStreams,
    ::testing::Values(
        StreamCase{"Probe", {0x10, 0x1F, 0x10, 0x03}, {{0x1F, {}}}},
        StreamCase{
            "StuffedDleInBody", {0x10, 0x45, 0x10, 0x10, 0x03, 0x10, 0x03}, {{0x45, {0x10, 0x03}}}},
        StreamCase{
            "StrayBytesBeforeAreDropped", {0x00, 0xFF, 0x03, 0x10, 0x1F, 0x10, 0x03}, {{0x1F, {}}}},
        StreamCase{"StuffedPairOutsideStartsNothing", {0x10, 0x10, 0x1F, 0x10, 0x03}, {}},
        StreamCase{"TrailerWithoutFrame", {0x10, 0x03, 0x10, 0x03}, {}},
        StreamCase{"TwoFrames",
                   {0x10, 0x1F, 0x10, 0x03, 0x10, 0xBC, 0x01, 0x10, 0x03},
                   {{0x1F, {}}, {0xBC, {0x01}}}},
        StreamCase{"CutFrameGivesWayToTheNext",
                   {0x10, 0xBC, 0x01, 0x02, 0x10, 0x1F, 0x10, 0x03},
                   {{0x1F, {}}}},
        StreamCase{"GarbageOnlyGivesNothing", {0x00, 0xE0, 0x60, 0x00, 0xE0, 0x1E}, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// With kMaxBody + 1 body bytes the first frame is dropped whole, yet the probe after it still
// decodes. With exactly kMaxBody bytes the frame is kept, so the limit is inclusive.
TEST(FrameDecoder, OverlongBodyIsDroppedAndTheNextFrameStillDecodes) {
  Bytes stream = {0x10, 0x45};
  stream.insert(stream.end(), tavrel::sim::FrameDecoder::kMaxBody + 1, 0x55);
  stream.insert(stream.end(), {0x10, 0x03, 0x10, 0x1F, 0x10, 0x03});
  EXPECT_EQ(Decode(stream), (std::vector<Frame>{{0x1F, {}}}));

  Bytes full = {0x10, 0x45};
  full.insert(full.end(), tavrel::sim::FrameDecoder::kMaxBody, 0x55);
  full.insert(full.end(), {0x10, 0x03});
  const auto frames = Decode(full);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].body.size(), tavrel::sim::FrameDecoder::kMaxBody);
}

// --- Configuration packets. -------------------------------------------------------------

Bytes ConfigBody(std::uint8_t baud, std::uint8_t data, std::uint8_t parity, std::uint8_t stop) {
  // Ten bytes: the baud code twice at offsets 1 and 2, then the data-bits, parity and stop-bits
  // codes at 3 to 5; the other bytes are fixed.
  return {0xFF, baud, baud, data, parity, stop, 0x00, 0x02, 0x02, 0x00};
}

struct ConfigCase {
  const char* name;
  Bytes body;
  bool valid;
  tavrel::sim::LineSettings settings;  // when valid
};

class ConfigPackets : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigPackets, DecodeOrAreRejectedWithoutChange) {
  const ConfigCase& c = GetParam();
  // No valid case decodes to 7 data bits, so a rejected packet that changed the settings would
  // show. A rejection must give a non-empty reason and leave the settings as they were.
  const tavrel::sim::LineSettings before{1200, tavrel::sim::Parity::Odd, 7, 2};
  tavrel::sim::LineSettings settings = before;
  const std::string why = tavrel::sim::DecodePortConfig(c.body.data(), c.body.size(), &settings);
  if (c.valid) {
    EXPECT_EQ(why, "");
    EXPECT_EQ(settings, c.settings);
  } else {
    EXPECT_NE(why, "");
    EXPECT_EQ(settings, before);
  }
}

// Data code 3 gives 8 bits, parity codes 0, 1 and 2 give None, Odd and Even, and stop codes 0 and
// 1 give one and two stop bits. Codes just outside those ranges, and a body one byte short or
// long, are each rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigPackets,
    ::testing::Values(ConfigCase{"Baud9600None8One",
                                 ConfigBody(7, 3, 0, 0),
                                 true,
                                 {9600, tavrel::sim::Parity::None, 8, 1}},
                      ConfigCase{"Baud38400Even8Two",
                                 ConfigBody(9, 3, 2, 1),
                                 true,
                                 {38400, tavrel::sim::Parity::Even, 8, 2}},
                      ConfigCase{"Baud110Odd8One",
                                 ConfigBody(1, 3, 1, 0),
                                 true,
                                 {110, tavrel::sim::Parity::Odd, 8, 1}},
                      ConfigCase{"BaudCodeZero", ConfigBody(0, 3, 0, 0), false, {}},
                      ConfigCase{"BaudCodeTen", ConfigBody(10, 3, 0, 0), false, {}},
                      ConfigCase{"DataBitsCodeTwo", ConfigBody(7, 2, 0, 0), false, {}},
                      ConfigCase{"DataBitsCodeFour", ConfigBody(7, 4, 0, 0), false, {}},
                      ConfigCase{"ParityCodeThree", ConfigBody(7, 3, 3, 0), false, {}},
                      ConfigCase{"StopBitsCodeTwo", ConfigBody(7, 3, 0, 2), false, {}},
                      ConfigCase{"NineBytes", {0xFF, 7, 7, 3, 0, 0, 0, 2, 2}, false, {}},
                      ConfigCase{"ElevenBytes", {0xFF, 7, 7, 3, 0, 0, 0, 2, 2, 0, 0}, false, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Codes 1 to 9 name the rates in rising order: code 7 gives rates[6], which is 9600.
TEST(ConfigPackets, EveryBaudCodeNamesItsRate) {
  const std::int32_t rates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
  for (std::uint8_t code = 1; code <= 9; ++code) {
    tavrel::sim::LineSettings s;
    const Bytes body = ConfigBody(code, 3, 0, 0);
    ASSERT_EQ(tavrel::sim::DecodePortConfig(body.data(), body.size(), &s), "");
    EXPECT_EQ(s.baudRate, rates[code - 1]) << "code " << int(code);
  }
}

// --- Replies. -------------------------------------------------------------------------------

TEST(Replies, EachFaultShapesThePacket) {
  // A fault-free reply is the id 0x45 followed by the ten bytes of kReplyBody. Each fault is
  // checked as a change to that: WrongId sets the id to 0x46, ShortBody drops the last byte,
  // LongBody appends one byte, and Silent gives nothing.
  const Bytes body(tavrel::sim::kReplyBody, tavrel::sim::kReplyBody + 10);
  Bytes good = {0x45};
  good.insert(good.end(), body.begin(), body.end());
  EXPECT_EQ(tavrel::sim::ReplyPacket(tavrel::sim::ReplyFault::None), good);

  Bytes wrongId = good;
  wrongId[0] = 0x46;
  EXPECT_EQ(tavrel::sim::ReplyPacket(tavrel::sim::ReplyFault::WrongId), wrongId);
  EXPECT_EQ(tavrel::sim::ReplyPacket(tavrel::sim::ReplyFault::ShortBody),
            Bytes(good.begin(), good.end() - 1));
  const Bytes longer = tavrel::sim::ReplyPacket(tavrel::sim::ReplyFault::LongBody);
  ASSERT_EQ(longer.size(), 12u);
  EXPECT_EQ(Bytes(longer.begin(), longer.end() - 1), good);
  EXPECT_TRUE(tavrel::sim::ReplyPacket(tavrel::sim::ReplyFault::Silent).empty());
}

TEST(Replies, FrameStuffsTheDleOfTheBodyAndDecodesBack) {
  const Bytes packet = tavrel::sim::ReplyPacket(tavrel::sim::ReplyFault::None);
  const Bytes frame = tavrel::sim::Frame(packet);
  // 3 framing bytes, the 11 packet bytes, one extra 0x10 for the body's 0x10.
  EXPECT_EQ(frame.size(), 15u);
  // The frame starts with 0x10 and the packet's id and ends with 0x10 0x03. Decoding it back gives
  // the id separately and the rest of the packet as the body.
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 2), (Bytes{0x10, 0x45}));
  EXPECT_EQ(Bytes(frame.end() - 2, frame.end()), (Bytes{0x10, 0x03}));
  const auto frames = Decode(frame);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].id, 0x45);
  EXPECT_EQ(frames[0].body, Bytes(packet.begin() + 1, packet.end()));
}

}  // namespace
