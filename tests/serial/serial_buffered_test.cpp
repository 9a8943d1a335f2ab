// Buffered ports on real pseudo-terminals: the test holds the master side, feeds what the port
// receives, checks what it sends and reads back the line settings it applied.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pty_port.h"
#include "serial/serial.h"
#include "serial/serial_tap.h"

using namespace tavrel::serial;

namespace {

using namespace serial_test;

constexpr PortNumber kPort = 3;
// Past the I/O thread's start delay, counted from the return of SerialOpen.
constexpr milliseconds kPastStart(600);

class BufferedPortTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_.Link(kPort, pty_.slave()); }
  void TearDown() override { SerialCloseAll(); }

  bool Open(std::int32_t size = 4096, std::int32_t baud = 9600, std::int32_t stopBits = 1) {
    return SerialOpen(kPort, kPortBuffered, size, baud, 0, 8, stopBits);
  }

  // Sends through the port and checks that exactly these bytes arrive at the far end.
  void ExpectSends(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) ASSERT_TRUE(SerialPutByte(kPort, b));
    EXPECT_EQ(pty_.Read(bytes.size(), milliseconds(5000)), bytes);
  }

  // Feeds bytes at the far end and checks that the port delivers exactly them, in order.
  void ExpectReceives(const std::vector<std::uint8_t>& bytes) {
    pty_.Write(bytes);
    EXPECT_EQ(Collect(kPort, bytes.size()), bytes);
  }

  PortFolder folder_;
  Pty pty_;
};

TEST_F(BufferedPortTest, BytesGoBothWaysInOrder) {
  ASSERT_TRUE(Open());
  ExpectSends(Pattern(300, 1));
  ExpectReceives(Pattern(300, 2));
  std::uint8_t b;
  EXPECT_FALSE(SerialGetByte(kPort, &b)) << "empty ring answers false at once";
  EXPECT_EQ(SerialRxCount(kPort), 0);
  EXPECT_EQ(SerialTxCount(kPort), 0);
}

// Both ways of taking a byte take from the one ring: taken by turns, the bytes still come once
// each and in order, and a pseudo-terminal marks none as errored.
TEST_F(BufferedPortTest, BothTakesShareTheOneRing) {
  ASSERT_TRUE(Open());
  const std::vector<std::uint8_t> sent = Pattern(200, 3);
  pty_.Write(sent);
  ASSERT_TRUE(WaitUntil([] { return SerialRxCount(kPort) == 200; }, milliseconds(5000)));
  std::vector<std::uint8_t> taken;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    std::uint8_t b = 0;
    bool errored = true;
    const bool got =
        i % 2 == 0 ? SerialGetByte(kPort, &b) : SerialGetByteChecked(kPort, &b, &errored);
    ASSERT_TRUE(got) << i;
    if (i % 2 == 1) {
      EXPECT_FALSE(errored) << i;
    }
    taken.push_back(b);
  }
  EXPECT_EQ(taken, sent);
  std::uint8_t b = 0;
  bool errored = false;
  EXPECT_FALSE(SerialGetByte(kPort, &b));
  EXPECT_FALSE(SerialGetByteChecked(kPort, &b, &errored));
}

// ---- Line settings --------------------------------------------------------------------------

struct LineCase {
  std::int32_t mode, baud, stopArg;
  speed_t speed;
  bool twoStopBits;
  std::int32_t stopCode;  // as SerialGetSettings reports it
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << "mode " << c.mode << ", " << c.baud << " baud, stop bits " << c.stopArg;
}

class LineSettingsTest : public BufferedPortTest, public ::testing::WithParamInterface<LineCase> {
 protected:
  void ExpectLine(const LineCase& c) {
    const termios t = pty_.Settings();
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
    std::int32_t mode = -1, baud = -1, parity = -1, dataBits = -1, stop = -1;
    ASSERT_TRUE(SerialGetSettings(kPort, &mode, &baud, &parity, &dataBits, &stop));
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(baud, c.baud);
    EXPECT_EQ(stop, c.stopCode);
    EXPECT_EQ(parity, 0);
    EXPECT_EQ(dataBits, 8);
  }
};

TEST_P(LineSettingsTest, AppliedAtOpenAndAtConfigure) {
  const LineCase& c = GetParam();
  ASSERT_TRUE(SerialOpen(kPort, c.mode, 4096, c.baud, 0, 8, c.stopArg));
  ExpectLine(c);

  const LineCase other{c.mode,
                       c.baud == 1200 ? 4800 : 1200,
                       c.stopArg == 1 ? 2 : 1,
                       c.baud == 1200 ? speed_t{B4800} : speed_t{B1200},
                       c.stopArg == 1,
                       c.stopArg == 1 ? 2 : 0};
  ASSERT_TRUE(SerialConfigure(kPort, 2, 4096, other.baud, 0, 8, other.stopArg));
  ExpectLine(other);
  ASSERT_TRUE(SerialConfigure(kPort, 2, 4096, c.baud, 0, 8, c.stopArg));
  ExpectLine(c);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineSettingsTest,
    ::testing::Values(LineCase{2, 9600, 1, B9600, false, 0}, LineCase{2, 9600, 2, B9600, true, 2},
                      LineCase{2, 9600, 0, B9600, true, 2}, LineCase{2, 110, 1, B110, false, 0},
                      LineCase{2, 38400, 0, B38400, true, 2}, LineCase{2, 1200, 2, B1200, true, 2},
                      LineCase{0, 19200, 1, B19200, false, 0}, LineCase{0, 300, 2, B300, true, 2}),
    [](const auto& tp) {
      const LineCase& c = tp.param;
      return std::string(c.mode == 0 ? "direct" : "buffered") + "_baud" + std::to_string(c.baud) +
             "_stop" + std::to_string(c.stopArg);
    });

TEST_F(BufferedPortTest, ParityAndDataBitsAreAccepted) {
  // The pty keeps 8 data bits and no parity whatever it is asked; the open must still succeed.
  ASSERT_TRUE(SerialOpen(kPort, 2, 4096, 9600, 2, 7, 1));
  std::int32_t mode, baud, parity, dataBits, stop;
  ASSERT_TRUE(SerialGetSettings(kPort, &mode, &baud, &parity, &dataBits, &stop));
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(baud, 9600);
  EXPECT_EQ(stop, 0);
  EXPECT_TRUE(SerialConfigure(kPort, 2, 4096, 2400, 1, 7, 2));
}

TEST_F(BufferedPortTest, BaudRateTheOsCannotSetFailsCleanly) {
  ASSERT_TRUE(Open(64, 9600));
  std::this_thread::sleep_for(kPastStart);
  pty_.Write("abc");
  ASSERT_TRUE(WaitUntil([] { return SerialRxCount(kPort) == 3; }));
  for (std::int32_t baud : {0, 1000, 38399}) {
    EXPECT_FALSE(SerialConfigure(kPort, 2, 64, baud, 0, 8, 1)) << baud;
    const termios t = pty_.Settings();
    EXPECT_EQ(cfgetospeed(&t), speed_t{B9600}) << "old settings stay";
    EXPECT_EQ(SerialRxCount(kPort), 3) << "no purge after a failed change";
  }
  // At open the same failure leaves the port closed, like any failed open of an open port.
  EXPECT_FALSE(Open(64, 0));
  EXPECT_EQ(SerialRxCount(kPort), -1);
  EXPECT_FALSE(Open(64, 12345));
  EXPECT_EQ(SerialRxCount(kPort), -1);
  EXPECT_TRUE(Open(64, 38400));
}

TEST_F(BufferedPortTest, ConfigurePurgesAndSettles) {
  ASSERT_TRUE(Open(64));
  std::this_thread::sleep_for(kPastStart);
  pty_.Write("stale");
  ASSERT_TRUE(WaitUntil([] { return SerialRxCount(kPort) == 5; }));
  const auto start = Clock::now();
  ASSERT_TRUE(SerialConfigure(kPort, 2, 64, 4800, 0, 8, 2));
  EXPECT_GE(ElapsedMs(start), 50);
  EXPECT_EQ(SerialRxCount(kPort), 0) << "received data is discarded";
  // Mode and size are only validated: the ring keeps its size.
  ExpectReceives(Pattern(63, 5));
}

// ---- Arguments out of range -----------------------------------------------------------------

struct BadOpen {
  const char* what;
  std::int32_t port, mode, size, baud, parity, dataBits, stopBits;
};

void PrintTo(const BadOpen& c, std::ostream* os) { *os << c.what; }

class BadArgumentsTest : public BufferedPortTest, public ::testing::WithParamInterface<BadOpen> {};

TEST_P(BadArgumentsTest, LeaveAnOpenPortAsItWas) {
  const BadOpen& c = GetParam();
  ASSERT_TRUE(Open(4096, 2400, 2));
  const auto port = static_cast<PortNumber>(c.port);
  EXPECT_FALSE(SerialOpen(port, c.mode, c.size, c.baud, c.parity, c.dataBits, c.stopBits))
      << c.what;
  EXPECT_FALSE(SerialConfigure(port, c.mode, c.size, c.baud, c.parity, c.dataBits, c.stopBits))
      << c.what;
  const termios t = pty_.Settings();
  EXPECT_EQ(cfgetospeed(&t), speed_t{B2400});
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  ExpectSends(Pattern(20, 3));
  ExpectReceives(Pattern(20, 4));
}

INSTANTIATE_TEST_SUITE_P(Table, BadArgumentsTest,
                         ::testing::Values(BadOpen{"mode 3", kPort, 3, 4096, 9600, 0, 8, 1},
                                           BadOpen{"mode -1", kPort, -1, 4096, 9600, 0, 8, 1},
                                           BadOpen{"size -1", kPort, 2, -1, 9600, 0, 8, 1},
                                           BadOpen{"baud 38401", kPort, 2, 4096, 38401, 0, 8, 1},
                                           BadOpen{"parity 3", kPort, 2, 4096, 9600, 3, 8, 1},
                                           BadOpen{"data bits 6", kPort, 2, 4096, 9600, 0, 6, 1},
                                           BadOpen{"data bits 9", kPort, 2, 4096, 9600, 0, 9, 1},
                                           BadOpen{"stop bits 3", kPort, 2, 4096, 9600, 0, 8, 3},
                                           BadOpen{"port 0", 0, 2, 4096, 9600, 0, 8, 1},
                                           BadOpen{"port 41", 41, 2, 4096, 9600, 0, 8, 1}),
                         [](const auto& tp) {
                           std::string name;
                           for (char ch : std::string(tp.param.what))
                             name += ch == ' ' || ch == '-' ? '_' : ch;
                           return name;
                         });

TEST_F(BufferedPortTest, UpperBoundsAreAccepted) {
  ASSERT_TRUE(SerialOpen(kPort, 2, 4096, 38400, 0, 7, 0));
  const termios t = pty_.Settings();
  EXPECT_EQ(cfgetospeed(&t), speed_t{B38400});
  EXPECT_NE(t.c_cflag & CSTOPB, 0u) << "stop bits 0 selects two";
}

TEST_F(BufferedPortTest, ModeOneFailsAndClosesTheOpenPort) {
  const int threads = ThreadBaseline();
  ASSERT_TRUE(Open());
  EXPECT_EQ(ThreadCount(), threads + 1);
  EXPECT_FALSE(SerialOpen(kPort, 1, 4096, 9600, 0, 8, 1));
  EXPECT_EQ(SerialRxCount(kPort), -1);
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_TRUE(Open());
}

// ---- Open, close, reopen --------------------------------------------------------------------

TEST_F(BufferedPortTest, CloseEndsTheThreadAndReopenWorks) {
  const int threads = ThreadBaseline();
  ASSERT_TRUE(Open());
  EXPECT_EQ(ThreadCount(), threads + 1);
  EXPECT_TRUE(SerialClose(kPort));
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_FALSE(SerialClose(kPort));
  EXPECT_FALSE(SerialPutByte(kPort, 1));
  EXPECT_FALSE(SerialPurgeRx(kPort));
  EXPECT_EQ(SerialTxCount(kPort), -1);
  ASSERT_TRUE(Open());
  ExpectSends(Pattern(10, 6));
  ExpectReceives(Pattern(10, 7));
}

TEST_F(BufferedPortTest, ReopenStartsWithNewEmptyBuffersAndOneThread) {
  const int threads = ThreadBaseline();
  ASSERT_TRUE(Open());
  std::this_thread::sleep_for(kPastStart);
  pty_.Write("old input");
  ASSERT_TRUE(WaitUntil([] { return SerialRxCount(kPort) == 9; }));
  const auto reopened = Clock::now();
  ASSERT_TRUE(Open(4096, 4800, 2));
  EXPECT_EQ(ThreadCount(), threads + 1) << "the old thread is gone";
  // Queued during the new thread's start delay, then dropped by another reopen.
  for (char ch : std::string("old output")) SerialPutByte(kPort, static_cast<std::uint8_t>(ch));
  const bool inStartDelay = ElapsedMs(reopened) < 450;
  ASSERT_TRUE(Open(4096, 4800, 2));
  EXPECT_EQ(SerialRxCount(kPort), 0);
  EXPECT_EQ(SerialTxCount(kPort), 0);
  const auto leftOver = pty_.ReadFor(kPastStart);
  if (inStartDelay) {
    EXPECT_TRUE(leftOver.empty()) << "nothing queued before the reopen is sent";
  }
  ExpectSends(Pattern(5, 8));
  ExpectReceives(Pattern(5, 9));
}

TEST_F(BufferedPortTest, CloseAllClosesEveryOpenPort) {
  Pty second;
  folder_.Link(12, second.slave());
  const int threads = ThreadBaseline();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(SerialOpen(12, 0, 64, 9600, 0, 8, 1));
  EXPECT_TRUE(SerialCloseAll());
  EXPECT_EQ(SerialRxCount(kPort), -1);
  EXPECT_EQ(SerialRxCount(12), -1);
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_TRUE(SerialCloseAll());
}

TEST_F(BufferedPortTest, CloseDuringStartDelayIsPrompt) {
  // Not a timing assertion: a close that had to wait out the start delay would still pass,
  // but the thread must be gone afterwards and the port reusable at once.
  const int threads = ThreadBaseline();
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(SerialClose(kPort));
  }
  EXPECT_EQ(ThreadCount(), threads);
}

TEST_F(BufferedPortTest, ProgramEndsNormallyWithAPortLeftOpen) {
  // The tool leaves its port open until the process ends; the exit must still be clean. The
  // child is forked (not run afresh), so this fixture's folder is the parent's to remove.
  EXPECT_EXIT(
      {
        if (!Open()) std::_Exit(3);
        std::this_thread::sleep_for(kPastStart);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- Exclusive use --------------------------------------------------------------------------

TEST_F(BufferedPortTest, SecondOpenOfTheSameDeviceFails) {
  folder_.Link(4, pty_.slave());
  ASSERT_TRUE(Open());
  EXPECT_FALSE(SerialOpen(4, 2, 4096, 9600, 0, 8, 1));
  EXPECT_FALSE(SerialOpen(4, 0, 4096, 9600, 0, 8, 1));
  EXPECT_EQ(SerialRxCount(4), -1);

  // Another program that locks the device is kept out too, root or not.
  const int other = open(pty_.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);  // root gets past TIOCEXCL; the lock is what holds
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  int exclusive = 0;
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  close(other);

  // The first opener keeps working.
  ExpectSends(Pattern(16, 10));
  ExpectReceives(Pattern(16, 11));

  // Closing releases the device for the next opener, and leaves it non-exclusive.
  ASSERT_TRUE(SerialClose(kPort));
  ASSERT_TRUE(SerialOpen(4, 2, 4096, 9600, 0, 8, 1));
  ASSERT_TRUE(SerialClose(4));
  const int after = open(pty_.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(after, 0);
  ASSERT_EQ(ioctl(after, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  close(after);
}

TEST_F(BufferedPortTest, DeviceLockedByAnotherProgramCannotBeOpened) {
  const int other = open(pty_.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(Open());
  EXPECT_FALSE(SerialOpen(kPort, 0, 64, 9600, 0, 8, 1));
  EXPECT_EQ(SerialRxCount(kPort), -1);
  close(other);
  EXPECT_TRUE(Open());
}

// ---- The device goes away -------------------------------------------------------------------

TEST_F(BufferedPortTest, VanishedDeviceFailsQuietlyAndThePortCanBeReopened) {
  ASSERT_TRUE(Open(16));
  std::this_thread::sleep_for(kPastStart);
  pty_.Hangup();
  std::this_thread::sleep_for(milliseconds(300));

  // The I/O thread keeps its poll rhythm instead of spinning on the failed device.
  const auto cpuBefore = ProcessCpuTime();
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_LT(ProcessCpuTime() - cpuBefore, std::chrono::milliseconds(150));

  std::uint8_t b;
  EXPECT_FALSE(SerialGetByte(kPort, &b));
  EXPECT_FALSE(SerialPurgeRx(kPort));
  EXPECT_FALSE(SerialConfigure(kPort, 2, 16, 9600, 0, 8, 1));
  std::int32_t v[5];
  EXPECT_FALSE(SerialGetSettings(kPort, &v[0], &v[1], &v[2], &v[3], &v[4]));
  // Nothing can leave, so the transmit buffer fills and then refuses.
  int accepted = 0;
  while (accepted < 100 && SerialPutByte(kPort, 0x55)) ++accepted;
  EXPECT_EQ(accepted, 16);

  EXPECT_TRUE(SerialClose(kPort));
  EXPECT_EQ(SerialRxCount(kPort), -1);

  Pty fresh;
  folder_.Link(kPort, fresh.slave());
  ASSERT_TRUE(Open(16));
  for (std::uint8_t x : {1, 2, 3}) ASSERT_TRUE(SerialPutByte(kPort, x));
  EXPECT_EQ(fresh.Read(3, milliseconds(5000)), (std::vector<std::uint8_t>{1, 2, 3}));
  fresh.Write("xyz");
  EXPECT_EQ(Collect(kPort, 3), (std::vector<std::uint8_t>{'x', 'y', 'z'}));
}

// ---- Ring and transmit buffer limits --------------------------------------------------------

TEST_F(BufferedPortTest, FullRingKeepsInputWaitingAndLosesNothing) {
  constexpr std::int32_t kSize = 16;
  ASSERT_TRUE(Open(kSize));
  std::this_thread::sleep_for(kPastStart);
  const auto fed = Pattern(40, 12);
  pty_.Write(fed);
  ASSERT_TRUE(WaitUntil([] { return SerialRxCount(kPort) == kSize - 1; }));

  // While the ring is full and input waits, the thread neither spins nor stops sending.
  const auto cpuBefore = ProcessCpuTime();
  ExpectSends({0xa1, 0xa2, 0xa3});
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_LT(ProcessCpuTime() - cpuBefore, std::chrono::milliseconds(150));
  EXPECT_EQ(SerialRxCount(kPort), kSize - 1) << "never more than Size - 1 bytes held";

  EXPECT_EQ(Collect(kPort, fed.size()), fed);
}

TEST_F(BufferedPortTest, SizeZeroGivesA4096RingAndATransmitBufferThatTakesNothing) {
  ASSERT_TRUE(Open(0));
  EXPECT_FALSE(SerialPutByte(kPort, 1));
  EXPECT_EQ(SerialTxCount(kPort), 0);
  std::this_thread::sleep_for(kPastStart);
  const auto fed = Pattern(5000, 13);
  pty_.Write(fed);
  ASSERT_TRUE(WaitUntil([] { return SerialRxCount(kPort) == 4095; }));
  EXPECT_EQ(Collect(kPort, fed.size()), fed);
}

TEST_F(BufferedPortTest, TransmitBufferTakesCapacityBytesUntilSent) {
  constexpr int kCapacity = 8;
  ASSERT_TRUE(Open(kCapacity));
  const auto bytes = Pattern(kCapacity, 14);
  for (std::uint8_t b : bytes) EXPECT_TRUE(SerialPutByte(kPort, b));
  EXPECT_FALSE(SerialPutByte(kPort, 0xee)) << "full buffer refuses the byte";
  EXPECT_EQ(pty_.Read(kCapacity, milliseconds(5000)), bytes) << "and keeps what it had";
  ASSERT_TRUE(WaitUntil([] { return SerialTxCount(kPort) == 0; }));
  ExpectSends(Pattern(kCapacity, 15));
}

// Several bytes put at once are taken as that many single puts would be, in order until the
// buffer is full; the rest are refused.
TEST_F(BufferedPortTest, PutBytesTakesWhatFitsInOrderAndRefusesTheRest) {
  constexpr int kCapacity = 8;
  const auto bytes = Pattern(kCapacity + 3, 17);
  EXPECT_EQ(SerialPutBytes(kPort, bytes.data(), 3), 0) << "a closed port takes nothing";
  ASSERT_TRUE(Open(kCapacity));
  ASSERT_TRUE(SerialPutByte(kPort, bytes[0]));
  EXPECT_EQ(SerialPutBytes(kPort, bytes.data() + 1, static_cast<std::int32_t>(bytes.size() - 1)),
            kCapacity - 1);
  EXPECT_EQ(SerialTxCount(kPort), kCapacity);
  EXPECT_EQ(SerialPutBytes(kPort, bytes.data(), 1), 0) << "a full buffer refuses them";
  EXPECT_EQ(SerialPutBytes(kPort, bytes.data(), 0), 0);
  EXPECT_EQ(pty_.Read(kCapacity, milliseconds(5000)),
            std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + kCapacity));
}

// Each cut of the received stream moves the count: open, a change of settings, a receive
// purge. Bytes coming and going, a failed change and a settle do not.
TEST_F(BufferedPortTest, RxGenerationMovesAtEveryCutOfTheReceivedStream) {
  const std::uint32_t before = SerialRxGeneration(kPort);
  ASSERT_TRUE(Open());
  const std::uint32_t opened = SerialRxGeneration(kPort);
  EXPECT_NE(opened, before);
  ExpectSends(Pattern(20, 18));
  ExpectReceives(Pattern(20, 19));
  SerialTxSettle(kPort);
  EXPECT_FALSE(SerialConfigure(kPort, kPortBuffered, 4096, 50000, 0, 8, 1));
  EXPECT_EQ(SerialRxGeneration(kPort), opened);
  ASSERT_TRUE(SerialConfigure(kPort, kPortBuffered, 4096, 4800, 0, 8, 2));
  const std::uint32_t switched = SerialRxGeneration(kPort);
  EXPECT_NE(switched, opened);
  ASSERT_TRUE(SerialPurgeRx(kPort));
  EXPECT_NE(SerialRxGeneration(kPort), switched);
  EXPECT_EQ(SerialRxGeneration(0), 0u) << "no such port";
}

TEST_F(BufferedPortTest, WriteTheOsTakesInPartKeepsTheRestInOrder) {
  // Far more than the pty takes at once: the rest must follow on later passes, in order.
  constexpr int kSize = 60000;
  ASSERT_TRUE(Open(kSize));
  const auto bytes = Pattern(kSize, 16);
  for (std::uint8_t b : bytes) ASSERT_TRUE(SerialPutByte(kPort, b));
  EXPECT_EQ(pty_.Read(bytes.size(), milliseconds(20000)), bytes);
}

// ---- Fixed delays ---------------------------------------------------------------------------

TEST_F(BufferedPortTest, NothingMovesDuringTheStartDelay) {
  const auto start = Clock::now();
  ASSERT_TRUE(Open());
  EXPECT_GE(ElapsedMs(start), 10) << "open takes at least 10 ms";
  for (std::uint8_t b : {1, 2, 3, 4}) ASSERT_TRUE(SerialPutByte(kPort, b));
  pty_.Write("in");
  std::this_thread::sleep_for(milliseconds(200));
  const bool early = ElapsedMs(start) < 450;
  const auto rxEarly = SerialRxCount(kPort);
  if (early) {
    EXPECT_EQ(rxEarly, 0) << "input waits for the start delay";
  }

  ASSERT_TRUE(pty_.WaitReadable(milliseconds(5000)));
  EXPECT_GE(ElapsedMs(start), 500) << "first bytes out after the start delay";
  EXPECT_EQ(pty_.Read(4, milliseconds(2000)), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(Collect(kPort, 2), (std::vector<std::uint8_t>{'i', 'n'}));
}

TEST_F(BufferedPortTest, PurgeDiscardsWhatCameBeforeAndKeepsWhatComesDuring) {
  EXPECT_FALSE(SerialPurgeRx(kPort));
  ASSERT_TRUE(Open(64));
  std::this_thread::sleep_for(kPastStart);
  pty_.Write("reply1");
  ASSERT_TRUE(WaitUntil([] { return SerialRxCount(kPort) == 6; }));
  pty_.Write("queued");  // still in the OS queue at the purge, most likely
  {
    const auto start = Clock::now();
    EXPECT_TRUE(SerialPurgeRx(kPort));
    EXPECT_GE(ElapsedMs(start), 30);
  }
  EXPECT_EQ(SerialRxCount(kPort), 0);
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(TakeAll(kPort).empty()) << "nothing received before the purge comes later";

  // A byte that arrives while the purge holds the port is delivered afterwards.
  Clock::time_point written;
  std::thread feeder;
  const auto start = Clock::now();
  feeder = std::thread([&] {
    std::this_thread::sleep_for(milliseconds(15));
    written = Clock::now();
    pty_.Write("L");
  });
  EXPECT_TRUE(SerialPurgeRx(kPort));
  const auto end = Clock::now();
  feeder.join();
  // The OS queue was cleared no later than 30 ms before the purge returned.
  if (written > end - milliseconds(30)) {
    EXPECT_EQ(Collect(kPort, 1), (std::vector<std::uint8_t>{'L'}));
  } else {
    GTEST_LOG_(INFO) << "feeder late or early (" << ElapsedMs(start)
                     << " ms); arrival during the hold not checked";
  }
}

TEST_F(BufferedPortTest, TxSettleHoldsAndDiscardsNothing) {
  const auto opened = Clock::now();
  ASSERT_TRUE(Open());
  for (std::uint8_t b : {9, 8, 7}) ASSERT_TRUE(SerialPutByte(kPort, b));
  const auto before = SerialTxCount(kPort);
  const auto start = Clock::now();
  SerialTxSettle(kPort);
  EXPECT_GE(ElapsedMs(start), 20);
  const auto after = SerialTxCount(kPort);
  if (ElapsedMs(opened) < 450) {
    // Still inside the start delay, so nothing could have been sent meanwhile.
    EXPECT_EQ(before, 3);
    EXPECT_EQ(after, 3);
  }
  EXPECT_EQ(pty_.Read(3, milliseconds(5000)), (std::vector<std::uint8_t>{9, 8, 7}));
}

// ---- Counts ---------------------------------------------------------------------------------

TEST_F(BufferedPortTest, RxCountFollowsTheRingAcrossTheWrap) {
  ASSERT_TRUE(Open(16));
  std::this_thread::sleep_for(kPastStart);
  ExpectReceives(Pattern(10, 17));
  pty_.Write(Pattern(12, 18));
  ASSERT_TRUE(WaitUntil([] { return SerialRxCount(kPort) == 12; }));
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_EQ(SerialRxCount(kPort), 12);
  ASSERT_TRUE(SerialPurgeRx(kPort));
  EXPECT_EQ(SerialRxCount(kPort), 0);
}

TEST_F(BufferedPortTest, TxCountIsWhatWaitsToBeSent) {
  const auto opened = Clock::now();
  ASSERT_TRUE(Open());
  for (int k = 1; k <= 5; ++k) {
    ASSERT_TRUE(SerialPutByte(kPort, static_cast<std::uint8_t>(k)));
    const auto count = SerialTxCount(kPort);
    if (ElapsedMs(opened) < 450) {
      EXPECT_EQ(count, k);
    }
  }
  EXPECT_EQ(pty_.Read(5, milliseconds(5000)).size(), 5u);
  ASSERT_TRUE(WaitUntil([] { return SerialTxCount(kPort) == 0; }));
}

}  // namespace

// ---- The tap --------------------------------------------------------------------------------

// Records what a port's tap is told, from whichever thread tells it.
class RecordingTap final : public SerialTap {
 public:
  void OnOpened(PortNumber port, const SerialTapLine& line) override {
    Note(port, "open " + Line(line));
  }
  void OnLineSet(PortNumber port, const SerialTapLine& line) override {
    Note(port, "line " + Line(line));
  }
  void OnSent(PortNumber port, const std::uint8_t* bytes, int count) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (port != kPort) wrongPort_ = true;
    sent_.insert(sent_.end(), bytes, bytes + count);
  }
  void OnReceived(PortNumber port, const std::uint8_t* bytes, const std::uint8_t* errors,
                  int count) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (port != kPort || errors == nullptr) wrongPort_ = true;
    received_.insert(received_.end(), bytes, bytes + count);
  }
  void OnPurged(PortNumber port, bool rx, bool tx) override {
    Note(port, std::string("purge") + (rx ? " rx" : "") + (tx ? " tx" : ""));
  }
  void OnClosed(PortNumber port) override { Note(port, "close"); }

  std::vector<std::string> events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  std::vector<std::uint8_t> sent() {
    std::lock_guard<std::mutex> guard(mutex_);
    return sent_;
  }
  std::vector<std::uint8_t> received() {
    std::lock_guard<std::mutex> guard(mutex_);
    return received_;
  }
  bool wrongPort() {
    std::lock_guard<std::mutex> guard(mutex_);
    return wrongPort_;
  }

 private:
  static std::string Line(const SerialTapLine& l) {
    return std::to_string(l.baudRate) + " " + std::to_string(l.parity) + " " +
           std::to_string(l.dataBits) + " " + std::to_string(l.stopBits);
  }
  void Note(PortNumber port, const std::string& event) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (port != kPort) wrongPort_ = true;
    events_.push_back(event);
  }

  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::uint8_t> sent_;
  std::vector<std::uint8_t> received_;
  bool wrongPort_ = false;
};

TEST_F(BufferedPortTest, ATapSeesEveryByteBothWaysAndTheLinesState) {
  RecordingTap tap;
  SerialSetTap(kPort, &tap);
  ASSERT_TRUE(Open(4096, 9600, 1));
  ExpectSends(Pattern(300, 1));
  ExpectReceives(Pattern(200, 2));
  ASSERT_TRUE(SerialConfigure(kPort, kPortBuffered, 4096, 19200, 0, 8, 2));
  ExpectSends(Pattern(50, 3));
  ASSERT_TRUE(SerialPurgeTx(kPort));
  ASSERT_TRUE(SerialClose(kPort));

  // The bytes as they went to the device and came from it, whole and in order.
  EXPECT_EQ(tap.sent(), [] {
    std::vector<std::uint8_t> all = Pattern(300, 1);
    const std::vector<std::uint8_t> more = Pattern(50, 3);
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }());
  EXPECT_EQ(tap.received(), Pattern(200, 2));
  EXPECT_EQ(tap.events(), (std::vector<std::string>{"open 9600 0 8 1", "line 19200 0 8 2",
                                                    "purge rx", "purge tx", "close"}));
  EXPECT_FALSE(tap.wrongPort());

  // Taken off, it hears nothing more; the port works as before.
  SerialSetTap(kPort, nullptr);
  ASSERT_TRUE(Open());
  ExpectSends(Pattern(20, 4));
  ASSERT_TRUE(SerialClose(kPort));
  EXPECT_EQ(tap.events().size(), 5u);
  EXPECT_EQ(tap.sent().size(), 350u);
}
