// Decoder and framing from tables of byte streams, without a device: chunks are placed in
// RawBuffer the way a poll leaves them and decoded one DecodeByte step at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "link/packet_link.h"
#include "link/receiver_flag.h"

using namespace tavrel::link;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Packet {
  std::uint32_t id;
  Bytes body;
  std::size_t chunk;  // index of the chunk in which the packet completed
  bool operator==(const Packet&) const = default;
};

void PrintTo(const Packet& p, std::ostream* os) {
  *os << "{id 0x" << std::hex << p.id << std::dec << ", length " << p.body.size() << ", chunk "
      << p.chunk << "}";
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// n body bytes that avoid DLE, so each stands for itself on the wire.
Bytes Filler(std::size_t n, std::uint8_t seed = 0x20) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<std::uint8_t>(seed + i % 0x50);
  }
  return b;
}

// Names each parameterised case after its table entry.
struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
    return param.param.name;
  }
};

const Bytes kStart45 = {0x10, 0x45};
const Bytes kEnd = {0x10, 0x03};

// Collects what the handler sees, copied out during the call as the handler contract demands.
std::vector<Packet> seen;
std::size_t currentChunk = 0;

void Record(PacketLink* link) {
  seen.push_back(
      Packet{link->PacketId, Bytes(link->Body, link->Body + link->PacketLength), currentChunk});
}

class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&link, 0, sizeof link);
    seen.clear();
    currentChunk = 0;
  }

  // One chunk, decoded as a poll decodes it: handler called after each completing byte.
  void FeedChunk(const Bytes& chunk) {
    ASSERT_LE(chunk.size(), static_cast<std::size_t>(kRawBufferSize));
    std::copy(chunk.begin(), chunk.end(), link.RawBuffer);
    link.ReadPos = 0;
    link.RawLeft = static_cast<std::uint32_t>(chunk.size());
    while (link.RawLeft > 0) {
      ASSERT_EQ(static_cast<std::uint32_t>(link.ReadPos) + link.RawLeft, chunk.size());
      if (DecodeByte(&link) > 0) Record(&link);
      ASSERT_GE(link.BodyLength, 0);
      ASSERT_LE(link.BodyLength, kBodySize);
    }
    link.ReadPos = 0;
    ++currentChunk;
  }

  void Feed(const std::vector<Bytes>& chunks) {
    for (const Bytes& chunk : chunks) FeedChunk(chunk);
  }

  PacketLink link;
};

struct StreamCase {
  std::string name;
  std::vector<Bytes> chunks;
  std::vector<Packet> expected;
  std::int32_t endBodyLength;
  std::int32_t endDleSeen;
  std::uint32_t endPacketId;
};

class DecoderStreamTest : public DecoderTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(DecoderStreamTest, DeliversExpectedPackets) {
  const StreamCase& c = GetParam();
  Feed(c.chunks);
  EXPECT_EQ(seen, c.expected);
  EXPECT_EQ(link.BodyLength, c.endBodyLength);
  EXPECT_EQ(link.DleSeen, c.endDleSeen);
  EXPECT_EQ(link.PacketId, c.endPacketId);
  EXPECT_EQ(link.ReadPos, 0);
  EXPECT_EQ(link.RawLeft, 0u);
}

const Bytes kReplyBody = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
const Bytes kReplyFrame = Concat({kStart45, kReplyBody, kEnd});

std::vector<StreamCase> StreamCases() {
  std::vector<StreamCase> cases;
  cases.push_back({"ProbeReply", {kReplyFrame}, {{0x45, kReplyBody, 0}}, 0, 0, 0x45});
  cases.push_back({"EmptyBody", {{0x10, 0x1F, 0x10, 0x03}}, {{0x1F, {}, 0}}, 0, 0, 0x1F});
  cases.push_back({"StuffedDleCountsOnce",
                   {{0x10, 0x45, 1, 2, 0x10, 0x10, 4, 5, 6, 7, 8, 9, 10, 0x10, 0x03}},
                   {{0x45, {1, 2, 0x10, 4, 5, 6, 7, 8, 9, 10}, 0}},
                   0,
                   0,
                   0x45});
  cases.push_back({"BodyOfDlesOnly",
                   {{0x10, 0x45, 0x10, 0x10, 0x10, 0x10, 0x10, 0x03}},
                   {{0x45, {0x10, 0x10}, 0}},
                   0,
                   0,
                   0x45});
  cases.push_back({"StrayBytesBeforeFrameDiscarded",
                   {Concat({{0xAA, 0xBB, 0x03, 0xCC}, kReplyFrame})},
                   {{0x45, kReplyBody, 0}},
                   0,
                   0,
                   0x45});
  cases.push_back({"SplitInsideBody",
                   {{0x10, 0x45, 0, 1, 2}, Concat({{3, 4, 5, 6, 7, 8, 9}, kEnd})},
                   {{0x45, kReplyBody, 1}},
                   0,
                   0,
                   0x45});
  cases.push_back({"SplitBetweenDleAndEtx",
                   {Concat({kStart45, kReplyBody, {0x10}}), {0x03}},
                   {{0x45, kReplyBody, 1}},
                   0,
                   0,
                   0x45});
  cases.push_back({"SplitInsideStuffedPair",
                   {{0x10, 0x45, 1, 0x10}, {0x10, 2, 0x10, 0x03}},
                   {{0x45, {1, 0x10, 2}, 1}},
                   0,
                   0,
                   0x45});
  cases.push_back({"SplitBetweenDleAndId",
                   {{0x10}, Concat({{0x45}, kReplyBody, kEnd})},
                   {{0x45, kReplyBody, 1}},
                   0,
                   0,
                   0x45});
  cases.push_back({"TwoFramesInOneChunkInStreamOrder",
                   {Concat({kReplyFrame, {0x10, 0x1F, 0x77, 0x10, 0x03}})},
                   {{0x45, kReplyBody, 0}, {0x1F, {0x77}, 0}},
                   0,
                   0,
                   0x1F});
  cases.push_back({"DleDleOutsideFrameStoresOneByte", {{0x10, 0x10}}, {}, 1, 0, 0});
  cases.push_back({"EtxWithoutIdAfterStartUsesIdZero",
                   {{0xAA, 0xBB, 0x10, 0x03}},
                   {{0x00, {0xAA, 0xBB}, 0}},
                   0,
                   0,
                   0});
  cases.push_back({"EtxWithoutIdAfterCompletionUsesPreviousId",
                   {Concat({kReplyFrame, {1, 2, 3, 0x10, 0x03}})},
                   {{0x45, kReplyBody, 0}, {0x45, {1, 2, 3}, 0}},
                   0,
                   0,
                   0x45});
  cases.push_back({"BareDleEtxAfterCompletion",
                   {kReplyFrame, kEnd},
                   {{0x45, kReplyBody, 0}, {0x45, {}, 1}},
                   0,
                   0,
                   0x45});
  cases.push_back({"NewIdDropsPartialBody",
                   {{0x10, 0x46, 1, 2, 3}, Concat({kStart45, kReplyBody, kEnd})},
                   {{0x45, kReplyBody, 1}},
                   0,
                   0,
                   0x45});
  cases.push_back({"PendingDleAtEndOfStream", {{0x10, 0x45, 1, 0x10}}, {}, 1, 1, 0x45});
  cases.push_back({"Body511Delivered",
                   {Concat({{0x10, 0x46}, Filler(511), kEnd})},
                   {{0x46, Filler(511), 0}},
                   0,
                   0,
                   0x46});
  cases.push_back({"Body511EndingInStuffedDle",
                   {Concat({{0x10, 0x46}, Filler(510), {0x10, 0x10}, kEnd})},
                   {{0x46, Concat({Filler(510), {0x10}}), 0}},
                   0,
                   0,
                   0x46});
  // The closing DLE meets the overflow test, so the ETX completes an empty packet under ID 0;
  // the next frame is then recognised normally.
  cases.push_back({"Body512DroppedThenNextFrameRecognised",
                   {Concat({{0x10, 0x46}, Filler(512), kEnd, kReplyFrame})},
                   {{0x00, {}, 0}, {0x45, kReplyBody, 0}},
                   0,
                   0,
                   0x45});
  cases.push_back({"Body512EndingInStuffedDleDropped",
                   {Concat({{0x10, 0x46}, Filler(511), {0x10, 0x10}, kEnd})},
                   {{0x00, {}, 0}},
                   0,
                   0,
                   0x00});
  // The 513th byte arrives after the overflow test has emptied Body and becomes byte 0.
  cases.push_back({"Body513KeepsOnlyTheByteAfterOverflow",
                   {Concat({{0x10, 0x46}, Filler(512), {0xEE}, kEnd})},
                   {{0x00, {0xEE}, 0}},
                   0,
                   0,
                   0x00});
  cases.push_back({"LongStrayRunWrapsAndReplyStillFound",
                   {Concat({Filler(1500, 0x30), kReplyFrame})},
                   {{0x45, kReplyBody, 0}},
                   0,
                   0,
                   0x45});
  cases.push_back({"FullChunkOfFramesAcrossChunkBoundary",
                   [] {
                     // 4096-byte chunks cut one frame in the middle.
                     Bytes stream;
                     while (stream.size() < 4096 + 10) {
                       stream.insert(stream.end(), kReplyFrame.begin(), kReplyFrame.end());
                     }
                     return std::vector<Bytes>{Bytes(stream.begin(), stream.begin() + 4096),
                                               Bytes(stream.begin() + 4096, stream.end())};
                   }(),
                   [] {
                     std::vector<Packet> packets;
                     // 14-byte frames: 292 complete inside the first 4096 bytes, the
                     // rest end in the second chunk.
                     const std::size_t total = (4096 + 10 + 13) / 14;
                     for (std::size_t i = 0; i < total; ++i) {
                       packets.push_back({0x45, kReplyBody, (i + 1) * 14 <= 4096 ? 0u : 1u});
                     }
                     return packets;
                   }(),
                   0, 0, 0x45});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderStreamTest, ::testing::ValuesIn(StreamCases()),
                         CaseName{});

TEST_F(DecoderTest, BodyNeverWrittenPastItsEnd) {
  // Body is the record's last field, so a store past it leaves the object (the sanitizer
  // builds catch that); a long run of plain bytes wraps through the overflow test instead.
  Bytes stream = Concat({{0x10, 0x46}, Filler(4094, 0x40)});
  FeedChunk(stream);
  EXPECT_GE(link.BodyLength, 0);
  EXPECT_LE(link.BodyLength, kBodySize);
  EXPECT_TRUE(seen.empty());
  // 4094 bytes: 512 fill Body, then each overflow restarts at 0; 4094 = 7 * 512 + 510.
  EXPECT_EQ(link.BodyLength, 510);
  EXPECT_EQ(link.PacketId, 0u);
}

TEST_F(DecoderTest, DecodeByteWithNothingLeftChangesNothing) {
  FeedChunk({0x10, 0x45, 1, 2});
  const PacketLink before = link;
  EXPECT_EQ(DecodeByte(&link), 0);
  EXPECT_EQ(std::memcmp(&before, &link, sizeof link), 0);
}

// A port number that names no device: opening it fails, polling it fetches nothing.
constexpr std::int32_t kNoSuchPort = 40;

// Nothing read before a reopen completes a frame after it: the ID goes too, so a DLE ETX with
// no ID since completes a packet of ID 0, which is no reply.
TEST_F(DecoderTest, ReopenResetsTheDecoderPacketIdIncluded) {
  FeedChunk({0x10, 0x45, 1, 2, 0x10});
  ASSERT_EQ(link.BodyLength, 2);
  ASSERT_EQ(link.DleSeen, 1);
  link.PacketLength = 7;

  EXPECT_FALSE(PacketLinkOpen(&link, kNoSuchPort, 110, 8, 0, 1));
  EXPECT_EQ(link.ReadPos, 0);
  EXPECT_EQ(link.BodyLength, 0);
  EXPECT_EQ(link.RawLeft, 0u);
  EXPECT_EQ(link.PacketLength, 0u);
  EXPECT_EQ(link.DleSeen, 0);
  EXPECT_EQ(link.Port, kNoSuchPort);
  EXPECT_EQ(link.PacketId, 0u);

  FeedChunk({0x33, 0x10, 0x03});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].id, 0u);
  EXPECT_EQ(seen[0].body, Bytes({0x33}));
}

int pollHandlerCalls = 0;
void CountCall(PacketLink*) { ++pollHandlerCalls; }

TEST_F(DecoderTest, PollWithNothingReceivedCallsNoHandlerAndKeepsState) {
  FeedChunk({0x10, 0x45, 1, 2, 0x10});
  ASSERT_FALSE(PacketLinkOpen(&link, kNoSuchPort, 9600, 8, 0, 1));
  FeedChunk({0x10, 0x45, 1, 2, 0x10});
  pollHandlerCalls = 0;
  PacketLinkPoll(&link, CountCall);
  EXPECT_EQ(pollHandlerCalls, 0);
  EXPECT_EQ(link.ReadPos, 0);
  EXPECT_EQ(link.RawLeft, 0u);
  // The half-assembled frame survives an empty poll.
  EXPECT_EQ(link.BodyLength, 2);
  EXPECT_EQ(link.DleSeen, 1);
  EXPECT_EQ(link.PacketId, 0x45u);
}

TEST(ReadChunkTest, ClosedPortYieldsNothing) {
  std::uint8_t buffer[16];
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(ReadChunk(buffer, sizeof buffer, kNoSuchPort), 0);
  EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](auto b) { return b == 0xEE; }));
}

// --- Probe reply handling ------------------------------------------------------------------

struct ReplyCase {
  std::string name;
  Bytes stream;
  bool found;
};

class ProbeReplyTest : public DecoderTest, public ::testing::WithParamInterface<ReplyCase> {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    flag = 0;
    BindReceiverFound(&link, &flag);
  }
  void TearDown() override { BindReceiverFound(&link, nullptr); }

  void FeedToOnPacket(const Bytes& stream) {
    std::copy(stream.begin(), stream.end(), link.RawBuffer);
    link.ReadPos = 0;
    link.RawLeft = static_cast<std::uint32_t>(stream.size());
    while (link.RawLeft > 0) {
      if (DecodeByte(&link) > 0) OnPacket(&link);
    }
    link.ReadPos = 0;
  }

  std::uint8_t flag = 0;
};

TEST_P(ProbeReplyTest, SetsReceiverFoundOnlyForIdAndLength) {
  FeedToOnPacket(GetParam().stream);
  EXPECT_EQ(flag, GetParam().found ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ProbeReplyTest,
    ::testing::Values(
        ReplyCase{"TenBytes", kReplyFrame, true},
        ReplyCase{"NineBytes", Concat({kStart45, Filler(9), kEnd}), false},
        ReplyCase{"ElevenBytes", Concat({kStart45, Filler(11), kEnd}), false},
        ReplyCase{"EmptyBody", Concat({kStart45, kEnd}), false},
        ReplyCase{"WrongId46", Concat({{0x10, 0x46}, kReplyBody, kEnd}), false},
        ReplyCase{"ProbeEchoed", {0x10, 0x1F, 0x10, 0x03}, false},
        ReplyCase{"StuffedDleCountedOnce",
                  Concat({kStart45, {1, 2, 3, 0x10, 0x10, 5, 6, 7, 8, 9, 10}, kEnd}), true},
        ReplyCase{"StrayBytesBeforeReply", Concat({{0xFF, 0x00, 0x10, 0x10, 0x7E}, kReplyFrame}),
                  true},
        ReplyCase{"TenStrayBytesThenBareDleEtxAtStart", Concat({Filler(10), kEnd}), false}),
    CaseName{});

TEST_F(ProbeReplyTest, TenStrayBytesThenDleEtxAfterReplyCountsAsReply) {
  // Completion keeps the previous ID: after one reply, ten loose bytes closed by DLE ETX look
  // like another reply of ID 0x45.
  FeedToOnPacket(kReplyFrame);
  ASSERT_EQ(flag, 1);
  flag = 0;
  FeedToOnPacket(Concat({Filler(10), kEnd}));
  EXPECT_EQ(flag, 1);
}

TEST_F(ProbeReplyTest, OtherPacketsNeverClearTheFlag) {
  flag = 1;
  FeedToOnPacket(Concat({{0x10, 0x46}, kReplyBody, kEnd, kStart45, Filler(3), kEnd}));
  EXPECT_EQ(flag, 1);
}

TEST_F(ProbeReplyTest, NothingBoundIsHarmless) {
  BindReceiverFound(&link, nullptr);
  FeedToOnPacket(kReplyFrame);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(BoundReceiverFound(&link), nullptr);
}

TEST_F(ProbeReplyTest, AReplyReachesOnlyTheOwnerOfItsLink) {
  // A second link, as a run on another port has, with a flag of its own.
  PacketLink other{};
  std::uint8_t otherFlag = 0;
  BindReceiverFound(&other, &otherFlag);
  FeedToOnPacket(kReplyFrame);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(otherFlag, 0);
  EXPECT_EQ(BoundReceiverFound(&link), &flag);
  EXPECT_EQ(BoundReceiverFound(&other), &otherFlag);
}

TEST_F(ProbeReplyTest, AnOwnerOfAnyKindIsCalledWithItself) {
  // The link calls back whatever owns it, with that owner, as a run's port object does.
  struct Counter {
    int replies = 0;
  } counter;
  link.Owner = &counter;
  link.ProbeReplied = [](void* owner) { ++static_cast<Counter*>(owner)->replies; };
  FeedToOnPacket(Concat({kReplyFrame, kReplyFrame}));
  EXPECT_EQ(counter.replies, 2);
  EXPECT_EQ(BoundReceiverFound(&link), nullptr);  // not a flag
  EXPECT_EQ(flag, 0);
}

// --- Framing -------------------------------------------------------------------------------

struct FrameCase {
  std::string name;
  Bytes packet;
  Bytes frame;
};

class FrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTest, BuildsExactFrame) {
  const FrameCase& c = GetParam();
  std::uint8_t frame[kFrameBufferSize];
  const std::int32_t size =
      BuildFrame(static_cast<std::int32_t>(c.packet.size()), c.packet.data(), frame);
  ASSERT_EQ(size, static_cast<std::int32_t>(c.frame.size()));
  EXPECT_EQ(Bytes(frame, frame + size), c.frame);
  const auto dles = std::count(c.packet.begin(), c.packet.end(), std::uint8_t{0x10});
  EXPECT_EQ(size, static_cast<std::int32_t>(3 + c.packet.size() + dles));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameTest,
    ::testing::Values(
        FrameCase{"Probe", {0x1F}, {0x10, 0x1F, 0x10, 0x03}},
        FrameCase{"StuffedBody", {0xBC, 0x10, 0x05}, {0x10, 0xBC, 0x10, 0x10, 0x05, 0x10, 0x03}},
        FrameCase{
            "EtxInBodyNotEscaped", {0x45, 0x03, 0x10}, {0x10, 0x45, 0x03, 0x10, 0x10, 0x10, 0x03}},
        FrameCase{"DleAsId", {0x10}, {0x10, 0x10, 0x10, 0x10, 0x03}},
        FrameCase{"LargestPlain509", Filler(509), Concat({{0x10}, Filler(509), {0x10, 0x03}})},
        FrameCase{"LargestStuffed", Concat({{0x45}, Bytes(254, 0x10)}),
                  Concat({{0x10, 0x45}, Bytes(508, 0x10), {0x10, 0x03}})}),
    CaseName{});

struct RefusedCase {
  std::string name;
  std::int32_t length;
  Bytes packet;
};

class FrameRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(FrameRefusedTest, WritesNothing) {
  const RefusedCase& c = GetParam();
  std::uint8_t frame[kFrameBufferSize];
  std::memset(frame, 0xEE, sizeof frame);
  EXPECT_EQ(BuildFrame(c.length, c.packet.empty() ? nullptr : c.packet.data(), frame), 0);
  EXPECT_TRUE(std::all_of(std::begin(frame), std::end(frame), [](auto b) { return b == 0xEE; }));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameRefusedTest,
    ::testing::Values(RefusedCase{"Plain510", 510, Filler(510)},
                      RefusedCase{"StuffedOneOver", 256, Concat({{0x45}, Bytes(255, 0x10)})},
                      RefusedCase{"AllDle300", 300, Bytes(300, 0x10)},
                      RefusedCase{"HugeLength", 0x7FFFFFFF, Filler(16)},
                      RefusedCase{"Zero", 0, Filler(4)}, RefusedCase{"Negative", -1, Filler(4)},
                      RefusedCase{"NullBytes", 4, {}}),
    CaseName{});

TEST_F(DecoderTest, EveryFrameDecodesToItsPacket) {
  // Round trip over packets of many shapes: whatever BuildFrame lays out, the decoder gives
  // back the same ID and body.
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(state >> 16);
  };
  for (int round = 0; round < 500; ++round) {
    const std::size_t length = 1 + next() % 200 + (round % 3 == 0 ? 250 : 0);
    Bytes packet(length);
    for (auto& b : packet) b = (next() % 4 == 0) ? 0x10 : next();
    packet[0] = static_cast<std::uint8_t>(0x20 + next() % 0xC0);  // never DLE or ETX
    std::uint8_t frame[kFrameBufferSize];
    const std::int32_t size = BuildFrame(static_cast<std::int32_t>(length), packet.data(), frame);
    const auto dles = std::count(packet.begin(), packet.end(), std::uint8_t{0x10});
    if (length + dles > 509) {
      EXPECT_EQ(size, 0);
      continue;
    }
    ASSERT_EQ(size, static_cast<std::int32_t>(length + dles + 3));
    seen.clear();
    FeedChunk(Bytes(frame, frame + size));
    ASSERT_EQ(seen.size(), 1u) << "round " << round;
    EXPECT_EQ(seen[0].id, packet[0]);
    EXPECT_EQ(seen[0].body, Bytes(packet.begin() + 1, packet.end())) << "round " << round;
  }
}

// --- What a cut of the stream drops, and replies read spoiled --------------------------------

TEST_F(DecoderTest, DiscardPartialDropsTheFrameBeingReadAndTheLastId) {
  FeedChunk(Concat({kStart45, Filler(10), kEnd}));
  FeedChunk(Concat({kStart45, Filler(4), {0x10}}));
  ASSERT_EQ(seen.size(), 1u);
  PacketLinkDiscardPartial(&link);
  EXPECT_EQ(link.BodyLength, 0);
  EXPECT_EQ(link.DleSeen, 0);
  EXPECT_EQ(link.PacketId, 0u);
  EXPECT_EQ(link.PacketLength, 10u) << "the packet completed last keeps its length";

  // The rest of the frame begun before completes nothing under its ID.
  FeedChunk(Concat({Filler(6), kEnd}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].id, 0u);
}

// A reply whose bytes came with a line error reaches no handler, and is counted; a spoiled
// frame of another kind is not.
TEST_F(DecoderTest, RepliesReadSpoiledAreCountedAndReachNoHandler) {
  const auto feedSpoiled = [this](const Bytes& chunk, std::size_t errorAt) {
    std::copy(chunk.begin(), chunk.end(), link.RawBuffer);
    std::fill(link.RawErrors, link.RawErrors + chunk.size(), 0);
    link.RawErrors[errorAt] = 1;
    link.ReadPos = 0;
    link.RawLeft = static_cast<std::uint32_t>(chunk.size());
    while (link.RawLeft > 0) {
      if (DecodeByte(&link) > 0) Record(&link);
    }
    std::fill(link.RawErrors, link.RawErrors + chunk.size(), 0);
  };
  feedSpoiled(Concat({kStart45, Filler(10), kEnd}), 5);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(link.SpoiledReplies, 1u);
  feedSpoiled(Concat({{0x10, 0x46}, Filler(10), kEnd}), 5);
  feedSpoiled(Concat({kStart45, Filler(9), kEnd}), 5);
  EXPECT_EQ(link.SpoiledReplies, 1u);
  EXPECT_TRUE(seen.empty());
  // A clean reply after them is delivered, and not counted.
  FeedChunk(Concat({kStart45, Filler(10), kEnd}));
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(link.SpoiledReplies, 1u);
}

}  // namespace
