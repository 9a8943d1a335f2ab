// Direct ports and line control on real pseudo-terminals: bytes on the caller's thread, break,
// settings report and queue counts.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pty_port.h"
#include "serial/serial.h"

using namespace tavrel::serial;

// Named, not anonymous: a unity build compiles this file together with the program's other
// test files, whose file-local helpers share names with these.
namespace serial_direct_test {

using namespace serial_test;

constexpr PortNumber kPort = 12;  // a "\\.\COM12" name, reached through the com12 link

// Each test links port 12 to a fresh pseudo-terminal's slave side in SetUp, and TearDown closes
// every port, so a test that stops on a failed assertion does not leave the port open for the next
// one.
class DirectPortTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_.Link(kPort, pty_.slave()); }
  void TearDown() override { SerialCloseAll(); }

  PortFolder folder_;
  Pty pty_;
};

TEST_F(DirectPortTest, WritesGoOutOnTheCallersThread) {
  const int threads = ThreadBaseline();
  // The arguments after the mode are queue size 64, 9600 baud, parity 0, 8 data bits and 1 stop
  // bit, the same order SerialValidate checks.
  ASSERT_TRUE(SerialOpen(kPort, kPortDirect, 64, 9600, 0, 8, 1));
  EXPECT_EQ(ThreadCount(), threads) << "a direct port has no thread";
  const auto bytes = Pattern(200, 20);
  for (std::uint8_t b : bytes) ASSERT_TRUE(SerialPutByte(kPort, b));
  // Each byte goes out inside its own SerialPutByte call, so the master side can read all of them
  // back in order with no library thread involved.
  EXPECT_EQ(pty_.Read(bytes.size(), milliseconds(5000)), bytes);
  EXPECT_EQ(SerialTxCount(kPort), 0) << "nothing queued in the library";
}

TEST_F(DirectPortTest, ReadWaitsForTheNextByteWithoutSpinning) {
  ASSERT_TRUE(SerialOpen(kPort, kPortDirect, 64, 9600, 0, 8, 1));
  pty_.Write("ab");
  std::uint8_t b = 0;
  ASSERT_TRUE(SerialGetByte(kPort, &b));
  EXPECT_EQ(b, 'a');
  ASSERT_TRUE(SerialGetByte(kPort, &b));
  EXPECT_EQ(b, 'b');

  // The two bytes already waiting are returned at once; this third read must block until the
  // feeder writes 'Q' about 400 ms later.
  std::thread feeder([&] {
    std::this_thread::sleep_for(milliseconds(400));
    pty_.Write("Q");
  });
  const auto start = Clock::now();
  const auto cpuBefore = ProcessCpuTime();
  const bool got = SerialGetByte(kPort, &b);
  const auto cpu = ProcessCpuTime() - cpuBefore;
  const auto waited = ElapsedMs(start);
  feeder.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(b, 'Q');
  // 350 rather than 400 leaves room for timer and scheduling slack.
  EXPECT_GE(waited, 350) << "returned before the byte came";
  // A blocking wait uses almost no CPU across 400 ms, while a polling loop would use most of it.
  EXPECT_LT(cpu, std::chrono::milliseconds(150)) << "waited in a hot loop";
}

TEST_F(DirectPortTest, ReadOnAVanishingDeviceReturnsFalse) {
  ASSERT_TRUE(SerialOpen(kPort, kPortDirect, 64, 9600, 0, 8, 1));
  std::thread closer([&] {
    std::this_thread::sleep_for(milliseconds(150));
    // The hangup comes while SerialGetByte is already blocked, so the blocked read itself must
    // notice the device going away.
    pty_.Hangup();
  });
  std::uint8_t b = 0x11;
  EXPECT_FALSE(SerialGetByte(kPort, &b));
  closer.join();
  EXPECT_FALSE(SerialPutByte(kPort, 1));
  EXPECT_FALSE(SerialPurgeRx(kPort));
  // The port still counts as open after the device vanishes, so closing it succeeds.
  EXPECT_TRUE(SerialClose(kPort));
}

TEST_F(DirectPortTest, CountsStayZeroAndPurgeWorks) {
  // -1 means the port is not open. Once the port is open in direct mode, both counts are 0 even
  // with "xyz" waiting, because the library keeps no queue of its own.
  EXPECT_EQ(SerialRxCount(kPort), -1);
  EXPECT_EQ(SerialTxCount(kPort), -1);
  ASSERT_TRUE(SerialOpen(kPort, kPortDirect, 64, 9600, 0, 8, 1));
  pty_.Write("xyz");
  ASSERT_TRUE(SerialPutByte(kPort, 1));
  std::this_thread::sleep_for(milliseconds(50));  // let the input reach the port's queue
  EXPECT_EQ(SerialRxCount(kPort), 0);
  EXPECT_EQ(SerialTxCount(kPort), 0);
  const auto start = Clock::now();
  EXPECT_TRUE(SerialPurgeRx(kPort));
  // The purge takes at least 30 ms before it returns.
  EXPECT_GE(ElapsedMs(start), 30);
  pty_.Write("n");
  std::uint8_t b = 0;
  ASSERT_TRUE(SerialGetByte(kPort, &b));
  // Getting 'n' first shows that "xyz" was thrown away.
  EXPECT_EQ(b, 'n') << "input received before the purge is gone";
  std::int32_t mode = -1, baud, parity, dataBits, stop;
  ASSERT_TRUE(SerialGetSettings(kPort, &mode, &baud, &parity, &dataBits, &stop));
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(baud, 9600);
}

TEST_F(DirectPortTest, DirectOpenOfAMissingDeviceLeavesThePortClosed) {
  // The link now points to a path that does not exist, so the open fails and the port must stay
  // closed.
  folder_.Link(kPort, folder_.root() + "/unplugged");
  EXPECT_FALSE(SerialOpen(kPort, kPortDirect, 64, 9600, 0, 8, 1));
  EXPECT_EQ(SerialRxCount(kPort), -1);
}

// ---- Break ----------------------------------------------------------------------------------

TEST_F(DirectPortTest, BreakOnADirectPortNeedsNoThread) {
  // Before the open, a break on the closed port fails.
  EXPECT_FALSE(SerialSendBreak(kPort, 10));
  ASSERT_TRUE(SerialOpen(kPort, kPortDirect, 64, 9600, 0, 8, 1));
  EXPECT_TRUE(SerialSendBreak(kPort, 0));
  const auto start = Clock::now();
  EXPECT_TRUE(SerialSendBreak(kPort, 60));
  // The call blocks for the whole break.
  EXPECT_GE(ElapsedMs(start), 60);
  // The line is usable again afterwards.
  ASSERT_TRUE(SerialPutByte(kPort, 0x42));
  EXPECT_EQ(pty_.Read(1, milliseconds(2000)), (std::vector<std::uint8_t>{0x42}));
}

TEST_F(DirectPortTest, BreakOnABufferedPortHoldsThePortForItsDuration) {
  ASSERT_TRUE(SerialOpen(kPort, kPortBuffered, 64, 9600, 0, 8, 1));
  EXPECT_TRUE(SerialSendBreak(kPort, 0));

  // Another thread asking for a count while the break is on must wait for the port's lock.
  constexpr int kBreakMs = 300;
  Clock::time_point asked, answered;
  const auto before = Clock::now();
  std::thread prober([&] {
    std::this_thread::sleep_for(milliseconds(kBreakMs / 2));
    asked = Clock::now();
    SerialRxCount(kPort);
    answered = Clock::now();
  });
  EXPECT_TRUE(SerialSendBreak(kPort, kBreakMs));
  const auto after = Clock::now();
  prober.join();
  EXPECT_GE(std::chrono::duration_cast<milliseconds>(after - before).count(), kBreakMs);
  // The lock was surely held from after - kBreakMs to before + kBreakMs.
  if (asked >= after - milliseconds(kBreakMs) && asked < before + milliseconds(kBreakMs)) {
    EXPECT_GE(answered, before + milliseconds(kBreakMs)) << "count taken during the break";
  } else {
    GTEST_LOG_(INFO) << "prober ran outside the break window; lock hold not checked";
  }

  pty_.Write("ok");
  // The buffered port still receives after the break.
  EXPECT_EQ(Collect(kPort, 2), (std::vector<std::uint8_t>{'o', 'k'}));
}

}  // namespace serial_direct_test
