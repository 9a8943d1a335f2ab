// The link over a real pseudo-terminal through the serial library. The test holds the master
// side and plays the receiver: it reads what the link sends and writes replies back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/packet_link.h"
#include "link/port_config.h"
#include "link/receiver_flag.h"
#include "serial/serial.h"
#include "serial/serial_tap.h"
#include "tests/support/temp_config_dir.h"

using namespace tavrel::link;
using namespace tavrel::serial;

namespace {

// The link record of this file's runs, one port at a time.
PacketLink ReceiverLink{};

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::int32_t kPort = 7;  // "COM7", pointed at the pty slave below
// Generous: the port's I/O thread waits 500 ms after open, then moves bytes every 100 ms, and
// the machine running the tests may be busy.
constexpr auto kDeadline = 10s;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Bytes kReplyBody = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
const Bytes kReplyFrame = Concat({{0x10, 0x45}, kReplyBody, {0x10, 0x03}});
const Bytes kProbeFrame = {0x10, 0x1F, 0x10, 0x03};

struct Seen {
  std::uint32_t id;
  Bytes body;
  bool operator==(const Seen&) const = default;
};
std::vector<Seen> seen;
void Record(PacketLink* link) {
  seen.push_back({link->PacketId, Bytes(link->Body, link->Body + link->PacketLength)});
}

class PtyLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0) << std::strerror(errno);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    const char* slave = ptsname(master_);
    ASSERT_NE(slave, nullptr);
    ASSERT_EQ(fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK), 0);

    folder_.Link(kPort, slave);

    std::memset(&ReceiverLink, 0, sizeof ReceiverLink);
    seen.clear();
    flag_ = 0;
    BindReceiverFound(&ReceiverLink, &flag_);
  }

  void TearDown() override {
    BindReceiverFound(&ReceiverLink, nullptr);
    SerialClose(static_cast<PortNumber>(kPort));
    if (master_ >= 0) close(master_);
  }

  void Open() { ASSERT_TRUE(PacketLinkOpen(&ReceiverLink, kPort, 9600, 8, 0, 1)); }

  void WriteMaster(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EAGAIN) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      ASSERT_GT(n, 0) << std::strerror(errno);
      done += static_cast<std::size_t>(n);
    }
  }

  // Reads until count bytes have come or the deadline passes.
  Bytes ReadMaster(std::size_t count, std::chrono::milliseconds within = kDeadline) {
    Bytes got;
    const auto end = Clock::now() + within;
    while (got.size() < count && Clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      std::uint8_t buf[256];
      const ssize_t n = read(master_, buf, std::min(sizeof buf, count - got.size()));
      if (n > 0) got.insert(got.end(), buf, buf + n);
    }
    return got;
  }

  // Waits until the port's receive ring holds at least count bytes.
  void WaitReceived(std::int32_t count) {
    const auto end = Clock::now() + kDeadline;
    while (SerialRxCount(static_cast<PortNumber>(kPort)) < count && Clock::now() < end) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(SerialRxCount(static_cast<PortNumber>(kPort)), count);
  }

  test_support::PortFolder folder_;  // "COM7" leads to the pty slave
  int master_ = -1;
  std::uint8_t flag_ = 0;
};

TEST_F(PtyLinkTest, OpenSetsBaudRateAndStopBitsOfTheLine) {
  // A pty keeps 8 data bits and no parity whatever it is asked for, so only the baud rate and
  // the stop bits can be checked from the master side.
  ASSERT_TRUE(PacketLinkOpen(&ReceiverLink, kPort, 4800, 8, 0, 2));
  EXPECT_EQ(ReceiverLink.Port, kPort);
  termios tio{};
  ASSERT_EQ(tcgetattr(master_, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B4800));
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u);

  ASSERT_TRUE(PacketLinkOpen(&ReceiverLink, kPort, 110, 8, 0, 1));
  ASSERT_EQ(tcgetattr(master_, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B110));
  EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
}

TEST_F(PtyLinkTest, OpenFailsForPortWithoutDevice) {
  folder_.Link(kPort, folder_.root() + "/missing-device");
  ReceiverLink.BodyLength = 3;
  ReceiverLink.PacketId = 0x45;
  EXPECT_FALSE(PacketLinkOpen(&ReceiverLink, kPort, 9600, 8, 0, 1));
  EXPECT_EQ(ReceiverLink.BodyLength, 0);
  EXPECT_EQ(ReceiverLink.Port, kPort);
  EXPECT_EQ(ReceiverLink.PacketId, 0u);
}

struct ReplyCase {
  std::string name;
  Bytes reply;
  bool found;
};

class PtyProbeTest : public PtyLinkTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(PtyProbeTest, ProbeAndReply) {
  Open();
  SendProbe(&ReceiverLink);
  EXPECT_EQ(ReadMaster(kProbeFrame.size()), kProbeFrame);
  WriteMaster(GetParam().reply);
  WaitReceived(static_cast<std::int32_t>(GetParam().reply.size()));
  PacketLinkPoll(&ReceiverLink, OnPacket);
  EXPECT_EQ(flag_, GetParam().found ? 1 : 0);
  EXPECT_EQ(ReceiverLink.ReadPos, 0);
  EXPECT_EQ(ReceiverLink.RawLeft, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PtyProbeTest,
    ::testing::Values(
        ReplyCase{"Reply", kReplyFrame, true},
        ReplyCase{"ReplyWithStuffedDle",
                  {0x10, 0x45, 1, 2, 3, 0x10, 0x10, 5, 6, 7, 8, 9, 10, 0x10, 0x03},
                  true},
        ReplyCase{"NoiseThenReply", Concat({{0xF0, 0x0F, 0x10, 0x10, 0x03}, kReplyFrame}), true},
        ReplyCase{"WrongId", Concat({{0x10, 0x46}, kReplyBody, {0x10, 0x03}}), false},
        ReplyCase{
            "NineByteBody",
            Concat({{0x10, 0x45}, Bytes(kReplyBody.begin(), kReplyBody.end() - 1), {0x10, 0x03}}),
            false},
        ReplyCase{"ElevenByteBody", Concat({{0x10, 0x45}, kReplyBody, {0x42}, {0x10, 0x03}}),
                  false},
        ReplyCase{"UnfinishedReply", Concat({{0x10, 0x45}, kReplyBody, {0x10}}), false}),
    [](const ::testing::TestParamInfo<ReplyCase>& param) { return param.param.name; });

TEST_F(PtyLinkTest, FrameSplitOverTwoPollsCompletesInTheSecond) {
  Open();
  const Bytes first(kReplyFrame.begin(), kReplyFrame.begin() + 7);
  const Bytes second(kReplyFrame.begin() + 7, kReplyFrame.end());
  WriteMaster(first);
  WaitReceived(static_cast<std::int32_t>(first.size()));
  PacketLinkPoll(&ReceiverLink, Record);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(ReceiverLink.BodyLength, 5);

  WriteMaster(second);
  WaitReceived(static_cast<std::int32_t>(second.size()));
  PacketLinkPoll(&ReceiverLink, Record);
  EXPECT_EQ(seen, (std::vector<Seen>{{0x45, kReplyBody}}));
}

TEST_F(PtyLinkTest, TwoFramesInOneChunkGiveTwoCallsInOrder) {
  Open();
  const Bytes other = {0x10, 0x21, 0xAB, 0x10, 0x10, 0x10, 0x03};
  const Bytes both = Concat({kReplyFrame, other});
  WriteMaster(both);
  WaitReceived(static_cast<std::int32_t>(both.size()));
  PacketLinkPoll(&ReceiverLink, Record);
  EXPECT_EQ(seen, (std::vector<Seen>{{0x45, kReplyBody}, {0x21, {0xAB, 0x10}}}));
  EXPECT_EQ(SerialRxCount(static_cast<PortNumber>(kPort)), 0);
}

TEST_F(PtyLinkTest, PollWithNothingReceivedCallsNoHandler) {
  Open();
  std::this_thread::sleep_for(700ms);  // past the start delay, so the I/O thread has run
  PacketLinkPoll(&ReceiverLink, Record);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(ReceiverLink.ReadPos, 0);
  EXPECT_EQ(ReceiverLink.RawLeft, 0u);
}

TEST_F(PtyLinkTest, PortConfigGoesOutAsOneFrame) {
  Open();
  const PortConfigRequest request{0xFF, 7, 3, 0, 0, 2, 2};
  SendPortConfig(&request, &ReceiverLink);
  const Bytes expected = {0x10, 0xBC, 0xFF, 0x07, 0x07, 0x03, 0x00,
                          0x00, 0x00, 0x02, 0x02, 0x00, 0x10, 0x03};
  EXPECT_EQ(ReadMaster(expected.size()), expected);
}

TEST_F(PtyLinkTest, OversizedPacketIsNotSent) {
  Open();
  Bytes big(300, 0x10);  // 300 + 300 doubled DLEs + 3 would not fit the frame buffer
  big[0] = 0x46;
  PacketLinkSend(static_cast<std::int32_t>(big.size()), big.data(), &ReceiverLink);
  const Bytes largest = Concat({{0x47}, Bytes(508, 0x33)});  // 509 + 3: exactly fits
  PacketLinkSend(static_cast<std::int32_t>(largest.size()), largest.data(), &ReceiverLink);
  SendProbe(&ReceiverLink);
  const Bytes expected = Concat({{0x10}, largest, {0x10, 0x03}, kProbeFrame});
  EXPECT_EQ(ReadMaster(expected.size()), expected);
  // Nothing else follows.
  EXPECT_TRUE(ReadMaster(1, 500ms).empty());
}

// --- Nothing part-read survives a cut of the received stream ---------------------------------

// What cuts the stream: the port switches settings, purges its input, or the link reopens.
struct CutCase {
  std::string name;
  std::function<void()> cut;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class CutOfTheStream : public PtyLinkTest, public ::testing::WithParamInterface<CutCase> {};

// A frame whose first bytes came before the cut is not completed by bytes that come after it,
// even when they would complete it as a reply.
TEST_P(CutOfTheStream, AFrameBegunBeforeItIsNotCompletedAfterIt) {
  Open();
  const Bytes first(kReplyFrame.begin(), kReplyFrame.begin() + 7);
  const Bytes rest(kReplyFrame.begin() + 7, kReplyFrame.end());
  WriteMaster(first);
  WaitReceived(static_cast<std::int32_t>(first.size()));
  PacketLinkPoll(&ReceiverLink, OnPacket);
  ASSERT_EQ(ReceiverLink.BodyLength, 5);

  GetParam().cut();
  WriteMaster(rest);
  WaitReceived(static_cast<std::int32_t>(rest.size()));
  PacketLinkPoll(&ReceiverLink, Record);
  PacketLinkPoll(&ReceiverLink, OnPacket);
  EXPECT_EQ(flag_, 0);
  for (const Seen& packet : seen) EXPECT_NE(packet.id, kProbeReplyId);
}

// A DLE ETX with no ID after the cut completes no packet under the ID read before it.
TEST_P(CutOfTheStream, AnEtxWithNoIdAfterItCompletesNoReply) {
  Open();
  WriteMaster(kReplyFrame);
  WaitReceived(static_cast<std::int32_t>(kReplyFrame.size()));
  PacketLinkPoll(&ReceiverLink, OnPacket);
  ASSERT_EQ(flag_, 1);
  flag_ = 0;

  GetParam().cut();
  const Bytes stray = Concat({kReplyBody, {0x10, 0x03}});  // ten bytes, then DLE ETX
  WriteMaster(stray);
  WaitReceived(static_cast<std::int32_t>(stray.size()));
  PacketLinkPoll(&ReceiverLink, OnPacket);
  EXPECT_EQ(flag_, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutOfTheStream,
    ::testing::Values(CutCase{"Switch",
                              [] {
                                ASSERT_TRUE(SerialConfigure(static_cast<PortNumber>(kPort),
                                                            kPortBuffered, 4096, 9600, 0, 8, 2));
                              }},
                      CutCase{"Purge",
                              [] { ASSERT_TRUE(SerialPurgeRx(static_cast<PortNumber>(kPort))); }},
                      CutCase{"Reopen",
                              [] {
                                ASSERT_TRUE(PacketLinkOpen(&ReceiverLink, kPort, 9600, 8, 0, 1));
                                std::this_thread::sleep_for(600ms);  // past the start delay
                              }}),
    [](const ::testing::TestParamInfo<CutCase>& param) { return param.param.name; });

// --- A frame reaches the device in one write ------------------------------------------------

// Sees what the port's I/O thread hands to the device, one write at a time.
class WriteTap final : public SerialTap {
 public:
  void OnSent(PortNumber, const std::uint8_t* bytes, int count) override {
    std::lock_guard<std::mutex> guard(mutex_);
    writes_.emplace_back(bytes, bytes + count);
  }
  std::vector<Bytes> Writes() {
    std::lock_guard<std::mutex> guard(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  std::vector<Bytes> writes_;
};

// Probes queued one after the other while the I/O thread passes as often as it does on a busy
// line: every write to the device holds whole probes, never a frame cut between two writes.
TEST_F(PtyLinkTest, EveryProbeReachesTheDeviceInOneWrite) {
  WriteTap tap;
  SerialSetTap(static_cast<PortNumber>(kPort), &tap);
  Open();
  std::this_thread::sleep_for(600ms);  // past the start delay
  std::atomic<bool> done{false};
  std::thread drain([&] {
    while (!done.load()) ReadMaster(4096, 20ms);
  });
  int probes = 0;
  const auto end = Clock::now() + 400ms;
  while (Clock::now() < end) {
    if (SerialTxCount(static_cast<PortNumber>(kPort)) > 2048) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    SendProbe(&ReceiverLink);
    ++probes;
  }
  const auto settle = Clock::now() + kDeadline;
  while (SerialTxPendingMs(static_cast<PortNumber>(kPort)) > 0 && Clock::now() < settle) {
    std::this_thread::sleep_for(10ms);
  }
  done = true;
  drain.join();
  SerialSetTap(static_cast<PortNumber>(kPort), nullptr);

  const std::vector<Bytes> writes = tap.Writes();
  ASSERT_FALSE(writes.empty());
  std::size_t total = 0;
  for (const Bytes& write : writes) {
    ASSERT_EQ(write.size() % kProbeFrame.size(), 0u) << "a write of " << write.size() << " bytes";
    for (std::size_t i = 0; i < write.size(); ++i)
      ASSERT_EQ(write[i], kProbeFrame[i % kProbeFrame.size()]) << "byte " << i;
    total += write.size();
  }
  EXPECT_EQ(total, static_cast<std::size_t>(probes) * kProbeFrame.size());
  EXPECT_GT(writes.size(), 1u) << "the I/O thread passed while probes were being queued";
}

}  // namespace
