// The serial port library's Windows build under Wine, on pseudo-terminals whose far end the
// native peer holds: what the library sends arrives there, what the far end sends reaches the
// ring, and the settings it applies are those the line runs at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "peer_client.h"
#include "serial/platform/serial_platform.h"
#include "serial/serial.h"

using namespace tavrel::serial;

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using wine_test::Peer;

constexpr PortNumber kPort = 5;
constexpr const char* kPortName = "COM5";

// Deterministic test bytes: the seed is mixed into the generator's starting state, so each call
// site's seed gives its own repeatable sequence. Each byte is bits 16 to 23 of a linear
// congruential step, because the low bits of such a generator repeat with short periods.
std::vector<std::uint8_t> Pattern(std::size_t count, unsigned seed) {
  std::vector<std::uint8_t> bytes(count);
  unsigned x = seed * 2654435761u + 7;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

// Truncates to whole milliseconds; the break and purge tests use this only as a lower bound on how
// long a call blocked.
long long ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

// Collects bytes from the port's ring until `count` have come or the deadline passes.
std::vector<std::uint8_t> Collect(PortNumber port, std::size_t count,
                                  milliseconds deadline = milliseconds(5000)) {
  // May return fewer than count bytes when the deadline passes, so a comparison shows a short
  // vector instead of the test hanging.
  std::vector<std::uint8_t> got;
  const auto end = Clock::now() + deadline;
  while (got.size() < count && Clock::now() < end) {
    std::uint8_t b;
    if (SerialGetByte(port, &b)) {
      got.push_back(b);
    } else {
      // An empty ring gives false, so wait briefly and poll again.
      std::this_thread::sleep_for(milliseconds(10));
    }
  }
  return got;
}

// Polls every 10 ms and checks the predicate before the deadline, so a condition that already
// holds returns true at once.
bool WaitUntil(const std::function<bool()>& done, milliseconds deadline = milliseconds(5000)) {
  const auto end = Clock::now() + deadline;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// Expects that the port's last failure is of this kind, on the port's device, in words.
void ExpectFailure(PortNumber port, SerialFailureKind kind) {
  // The kind, code and text are printed on a mismatch, because the kind alone does not show what
  // failed.
  const SerialFailure f = SerialLastFailure(port);
  EXPECT_EQ(f.kind, kind) << "kind " << static_cast<int>(f.kind) << ", code " << f.code << ", \""
                          << f.text << "\"";
  EXPECT_FALSE(f.text.empty());
  EXPECT_EQ(f.device, kPortName);
}

class SerialTest : public ::testing::Test {
 protected:
  // Every case needs the peer connection and a fresh pty at kPort, so the far end starts with
  // nothing buffered from an earlier case.
  void SetUp() override {
    ASSERT_TRUE(peer_.Connected()) << peer_.Error();
    ASSERT_TRUE(peer_.NewPty(kPort)) << peer_.Error();
  }
  // Closes any port a failed assertion left open, so it cannot carry into the next case.
  void TearDown() override { SerialCloseAll(); }

  bool Open(std::int32_t mode = kPortBuffered, std::int32_t baud = 9600, std::int32_t stopBits = 1,
            PortNumber port = kPort) {
    // Ring size 4096, parity 0 and 8 data bits are fixed here; only the mode, rate, stop bits and
    // port vary.
    return SerialOpen(port, mode, 4096, baud, 0, 8, stopBits);
  }

  void ExpectSends(const std::vector<std::uint8_t>& bytes, PortNumber port = kPort, int ms = 5000) {
    // A failed put stops this helper before the peer is asked to receive anything.
    for (std::uint8_t b : bytes) ASSERT_TRUE(SerialPutByte(port, b));
    EXPECT_EQ(peer_.Recv(port, bytes.size(), ms), bytes);
  }

  void ExpectReceives(const std::vector<std::uint8_t>& bytes, PortNumber port = kPort) {
    ASSERT_TRUE(peer_.Send(port, bytes));
    EXPECT_EQ(Collect(port, bytes.size()), bytes);
  }

  Peer peer_;
};

// After 300 bytes each way nothing is left over: no byte to read, and both counts are 0.
TEST_F(SerialTest, BufferedBytesGoBothWaysInOrder) {
  ASSERT_TRUE(Open());
  ExpectSends(Pattern(300, 1));
  ExpectReceives(Pattern(300, 2));
  std::uint8_t b;
  EXPECT_FALSE(SerialGetByte(kPort, &b));
  EXPECT_EQ(SerialRxCount(kPort), 0);
  EXPECT_EQ(SerialTxCount(kPort), 0);
}

TEST_F(SerialTest, DirectBytesGoBothWays) {
  ASSERT_TRUE(Open(kPortDirect));
  ExpectSends(Pattern(40, 3));
  const std::vector<std::uint8_t> in = Pattern(40, 4);
  ASSERT_TRUE(peer_.Send(kPort, in));
  std::vector<std::uint8_t> got;
  for (std::size_t i = 0; i < in.size(); ++i) {
    std::uint8_t b = 0;
    // Unlike Collect there is no polling: each of the 40 reads must return a byte on its first
    // call.
    ASSERT_TRUE(SerialGetByte(kPort, &b));
    got.push_back(b);
  }
  EXPECT_EQ(got, in);
  // In direct mode both counts stay 0 even while bytes pass.
  EXPECT_EQ(SerialRxCount(kPort), 0);
  EXPECT_EQ(SerialTxCount(kPort), 0);
}

TEST_F(SerialTest, DeviceNamespaceNameOpens) {
  // A second pty at port 12, a two-digit port number, beside the one SetUp made.
  ASSERT_TRUE(peer_.NewPty(12)) << peer_.Error();
  ASSERT_TRUE(Open(kPortBuffered, 9600, 1, 12));
  EXPECT_TRUE(peer_.NearEndOpen(12));
  ExpectSends({0x10, 0x1F, 0x10, 0x03}, 12);
  ExpectReceives({0x10, 0x45, 0x10, 0x10, 0x10, 0x03}, 12);
}

class ModeTest : public SerialTest, public ::testing::WithParamInterface<std::int32_t> {};

INSTANTIATE_TEST_SUITE_P(Modes, ModeTest, ::testing::Values(kPortDirect, kPortBuffered),
                         [](const auto& p) {
                           // Names the instances Direct and Buffered instead of by index.
                           return p.param == kPortDirect ? "Direct" : "Buffered";
                         });

TEST_P(ModeTest, MissingDeviceLeavesThePortClosed) {
  // With the pty hung up there is no device behind COM5 when the port opens.
  ASSERT_TRUE(peer_.HangUp(kPort));
  EXPECT_FALSE(Open(GetParam()));
  ExpectFailure(kPort, SerialFailureKind::NotFound);
  // A count of -1 marks a port that is not open, as opposed to 0 for an open port with an empty
  // ring.
  EXPECT_EQ(SerialRxCount(kPort), -1);
  std::uint8_t b;
  EXPECT_FALSE(SerialGetByte(kPort, &b));
}

// Another open of the device (here another program's, as far as the library knows) keeps the
// port from opening, and the port says it is taken rather than missing.
TEST_P(ModeTest, DeviceHeldElsewhereIsReportedBusy) {
  namespace sp = tavrel::serial::platform;
  // The device is held through the platform layer directly, outside the port table, so the library
  // sees it as taken.
  const sp::DeviceHandle other = sp::OpenDevice(kPortName, sp::DeviceKind::Direct);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(Open(GetParam()));
  ExpectFailure(kPort, SerialFailureKind::Busy);
  ASSERT_TRUE(sp::CloseDevice(other));
  // Once the other handle is released the same open succeeds and clears the recorded failure to
  // None.
  ASSERT_TRUE(Open(GetParam()));
  EXPECT_EQ(SerialLastFailure(kPort).kind, SerialFailureKind::None);
}

TEST_P(ModeTest, CloseReleasesTheDeviceAndReopenWorks) {
  ASSERT_TRUE(Open(GetParam()));
  EXPECT_TRUE(peer_.NearEndOpen(kPort));
  ASSERT_TRUE(SerialClose(kPort));
  EXPECT_FALSE(peer_.NearEndOpen(kPort));
  // A second close of the same port returns false.
  EXPECT_FALSE(SerialClose(kPort));
  ASSERT_TRUE(Open(GetParam()));
  EXPECT_TRUE(peer_.NearEndOpen(kPort));
  ExpectSends({1, 2, 3});
}

TEST_P(ModeTest, BreakIsHeldForItsDuration) {
  ASSERT_TRUE(Open(GetParam()));
  const auto start = Clock::now();
  EXPECT_TRUE(SerialSendBreak(kPort, 50));
  // 45 rather than 50 allows for clock granularity.
  EXPECT_GE(ElapsedMs(start), 45);
  // A zero duration is accepted, and the line still carries data afterwards.
  EXPECT_TRUE(SerialSendBreak(kPort, 0));
  ExpectSends({0x10, 0x1F, 0x10, 0x03});
  SerialClose(kPort);
  EXPECT_FALSE(SerialSendBreak(kPort, 10));
}

// ---- Line settings --------------------------------------------------------------------------

struct LineCase {
  // stopArg is what SerialOpen is given. For example, {110, stopArg 0} gives 2 stop bits on the
  // line and code 2, while {9600, stopArg 1} gives 1 stop bit, reported as code 0.
  std::int32_t mode, baud, stopArg;
  int lineStopBits;       // as the far end sees them
  std::int32_t stopCode;  // as SerialGetSettings reports them
};

class LineSettingsTest : public SerialTest, public ::testing::WithParamInterface<LineCase> {
 protected:
  void ExpectLine(const LineCase& c) {
    // The line is checked from both ends: the far end's view, then what the library reports.
    const wine_test::PeerLine seen = peer_.Line(kPort);
    EXPECT_EQ(seen.baud, c.baud);
    EXPECT_EQ(seen.stopBits, c.lineStopBits);
    std::int32_t mode = -1, baud = -1, parity = -1, dataBits = -1, stop = -1;
    ASSERT_TRUE(SerialGetSettings(kPort, &mode, &baud, &parity, &dataBits, &stop));
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(baud, c.baud);
    EXPECT_EQ(parity, 0);
    EXPECT_EQ(dataBits, 8);
    EXPECT_EQ(stop, c.stopCode);
  }
};

INSTANTIATE_TEST_SUITE_P(Lines, LineSettingsTest,
                         ::testing::Values(LineCase{kPortBuffered, 9600, 1, 1, 0},
                                           LineCase{kPortBuffered, 19200, 2, 2, 2},
                                           LineCase{kPortBuffered, 110, 0, 2, 2},
                                           LineCase{kPortDirect, 38400, 1, 1, 0},
                                           LineCase{kPortDirect, 2400, 2, 2, 2}),
                         [](const auto& p) {
                           // For example, "Buffered9600StopArg1".
                           return std::string(p.param.mode == kPortDirect ? "Direct" : "Buffered") +
                                  std::to_string(p.param.baud) + "StopArg" +
                                  std::to_string(p.param.stopArg);
                         });

TEST_P(LineSettingsTest, OpenAndConfigureApplyTheSettings) {
  const LineCase c = GetParam();
  ASSERT_TRUE(SerialOpen(kPort, c.mode, 4096, c.baud, 0, 8, c.stopArg));
  ExpectLine(c);
  // Away and back through SerialConfigure.
  ASSERT_TRUE(SerialConfigure(kPort, c.mode, 4096, 4800, 0, 8, 1));
  EXPECT_EQ(peer_.Line(kPort).baud, 4800);
  ASSERT_TRUE(SerialConfigure(kPort, c.mode, 4096, c.baud, 0, 8, c.stopArg));
  ExpectLine(c);
}

// Wine accepts a rate it cannot set and runs the line at 38400 instead, reporting success.
TEST_F(SerialTest, RateTheDeviceLacksIsRefusedAndTheOldOneStays) {
  ASSERT_TRUE(Open(kPortBuffered, 9600, 1));
  // The library itself must refuse 12345, because Wine would report success for it.
  EXPECT_FALSE(SerialConfigure(kPort, kPortBuffered, 4096, 12345, 0, 8, 1));
  // The refused rate leaves the line and the reported settings at 9600, and bytes still go out.
  EXPECT_EQ(peer_.Line(kPort).baud, 9600);
  std::int32_t mode, baud, parity, dataBits, stop;
  ASSERT_TRUE(SerialGetSettings(kPort, &mode, &baud, &parity, &dataBits, &stop));
  EXPECT_EQ(baud, 9600);
  ExpectSends({0x55, 0xAA});

  SerialClose(kPort);
  EXPECT_FALSE(SerialOpen(kPort, kPortBuffered, 4096, 12345, 0, 8, 1));
  EXPECT_FALSE(SerialOpen(kPort, kPortBuffered, 4096, 0, 0, 8, 1)) << "rate 0 would hang up";
  // -1 shows that neither refused open left the port open.
  EXPECT_EQ(SerialRxCount(kPort), -1);
}

// At 110 baud with two stop bits a character takes 100 ms, ten times the 10 ms per byte that a
// write used to be given.
TEST_F(SerialTest, WholeFrameGoesOutAt110Baud) {
  // Each character is 1 start, 8 data and 2 stop bits, 11 bits at 110 baud, or 100 ms. The 14-byte
  // frame therefore needs about 1.4 s, well inside the 20000 ms deadline given below.
  ASSERT_TRUE(SerialOpen(kPort, kPortBuffered, 4096, 110, 0, 8, 2));
  const std::vector<std::uint8_t> frame = {0x10, 0xBC, 0xFF, 0x01, 0x01, 0x03, 0x00,
                                           0x00, 0x00, 0x02, 0x02, 0x00, 0x10, 0x03};
  ExpectSends(frame, kPort, 20000);
  EXPECT_EQ(SerialTxCount(kPort), 0);
  const wine_test::PeerLine seen = peer_.Line(kPort);
  EXPECT_EQ(seen.baud, 110);
  EXPECT_EQ(seen.stopBits, 2);
}

TEST_F(SerialTest, PurgeDiscardsWhatWasReceived) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(peer_.Send(kPort, Pattern(20, 5)));
  // All 20 bytes must already be in the ring before the purge, or late arrivals could refill it
  // afterwards.
  ASSERT_TRUE(WaitUntil([] { return SerialRxCount(kPort) == 20; }));
  const auto start = Clock::now();
  EXPECT_TRUE(SerialPurgeRx(kPort));
  // The purge blocks for at least 25 ms.
  EXPECT_GE(ElapsedMs(start), 25);
  EXPECT_EQ(SerialRxCount(kPort), 0);
  std::uint8_t b;
  EXPECT_FALSE(SerialGetByte(kPort, &b));
  // Bytes sent after the purge still arrive.
  ExpectReceives(Pattern(6, 6));
}

// The far end goes away under an open buffered port, as when a cable is pulled: the port is
// lost and says why, answers nothing but keeps working as a port, closes, and opens again on a
// new device.
TEST_F(SerialTest, FarEndHangingUpLeavesThePortUsableToClose) {
  ASSERT_TRUE(Open());
  ExpectSends({1, 2, 3});
  EXPECT_FALSE(SerialDeviceLost(kPort));
  ASSERT_TRUE(peer_.HangUp(kPort));
  // Loss is noticed asynchronously, so the test waits for it.
  EXPECT_TRUE(WaitUntil([] { return SerialDeviceLost(kPort); }));
  ExpectFailure(kPort, SerialFailureKind::Gone);
  std::uint8_t b;
  EXPECT_FALSE(SerialGetByte(kPort, &b));
  // A put on a lost port still returns true.
  EXPECT_TRUE(SerialPutByte(kPort, 0x10));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(SerialClose(kPort));

  // The hung-up pty cannot be reused, so a new one is made before reopening.
  ASSERT_TRUE(peer_.NewPty(kPort)) << peer_.Error();
  ASSERT_TRUE(Open());
  ExpectSends({4, 5, 6});
  ExpectReceives({7, 8, 9});
}

TEST_F(SerialTest, BytesPutBeforeTheThreadStartsGoOutTogether) {
  ASSERT_TRUE(Open());
  const std::vector<std::uint8_t> bytes = Pattern(64, 7);
  for (std::uint8_t b : bytes) ASSERT_TRUE(SerialPutByte(kPort, b));
  // All 64 bytes are still queued right after the puts, then drain to 0 once the peer has them.
  EXPECT_EQ(SerialTxCount(kPort), 64);
  EXPECT_EQ(peer_.Recv(kPort, bytes.size(), 5000), bytes);
  EXPECT_TRUE(WaitUntil([] { return SerialTxCount(kPort) == 0; }));
}

}  // namespace
