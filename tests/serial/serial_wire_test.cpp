// What the library tells a caller about the wire, on real pseudo-terminals: when queued bytes
// have left at the line's pace, whether a received byte came with a line error, when the line
// went quiet, why an open failed, and that a device that hangs up counts as lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "pty_port.h"
#include "serial/platform/serial_platform.h"
#include "serial/serial.h"

using namespace tavrel::serial;

// Named, not anonymous: a unity build compiles this file together with the program's other
// test files, whose file-local helpers share names with these.
namespace serial_wire_test {

using namespace serial_test;

constexpr PortNumber kPort = 5;
constexpr milliseconds kPastStart(600);

class WireTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_.Link(kPort, pty_.slave()); }
  void TearDown() override { SerialCloseAll(); }

  bool Open(std::int32_t baud) { return SerialOpen(kPort, kPortBuffered, 4096, baud, 0, 8, 1); }

  void Queue(std::size_t count) {
    for (std::uint8_t b : Pattern(count, 7)) ASSERT_TRUE(SerialPutByte(kPort, b));
    SerialFlushTx(kPort);
  }

  PortFolder folder_;
  Pty pty_;
};

// 30 bytes at 300 baud, 10 bits each, take a second on the wire however fast the pty takes them.
TEST_F(WireTest, QueuedBytesAreReckonedToLeaveAtTheLinesPace) {
  ASSERT_TRUE(Open(300));
  std::this_thread::sleep_for(kPastStart);
  EXPECT_GT(SerialTxIdleMs(kPort), 0) << "nothing sent yet: idle since the open";

  const auto queued = Clock::now();
  Queue(30);
  EXPECT_GE(SerialTxPendingMs(kPort), 900);
  EXPECT_EQ(SerialTxIdleMs(kPort), 0);
  ASSERT_TRUE(WaitUntil([] { return SerialTxPendingMs(kPort) == 0; }, milliseconds(5000)));
  EXPECT_GE(ElapsedMs(queued), 950) << "not gone before its wire time";
  EXPECT_EQ(pty_.Read(30, milliseconds(2000)), Pattern(30, 7));
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_GE(SerialTxIdleMs(kPort), 150);
}

// Purging what is queued stops it. (Bytes put during the start delay are still the library's:
// a pty takes whatever is handed to it at once, so only those can show it.)
TEST_F(WireTest, PurgedBytesNeverLeave) {
  ASSERT_TRUE(Open(300));
  Queue(60);
  EXPECT_GE(SerialTxPendingMs(kPort), 1900);
  ASSERT_TRUE(SerialPurgeTx(kPort));
  EXPECT_EQ(SerialTxPendingMs(kPort), 0);
  EXPECT_EQ(SerialTxCount(kPort), 0);
  EXPECT_TRUE(pty_.ReadFor(milliseconds(1200)).empty());
  EXPECT_FALSE(SerialPurgeTx(9)) << "a closed port";
}

// A pty carries no line errors, but the marks that would say so must not change the bytes:
// 0xFF and 0xFF 0x00 sequences come through as they were sent, none flagged.
TEST_F(WireTest, BytesThatLookLikeErrorMarksComeThroughCleanAndUnflagged) {
  ASSERT_TRUE(Open(9600));
  std::this_thread::sleep_for(kPastStart);
  const std::vector<std::uint8_t> sent{0xFF, 0x00, 0x41, 0xFF, 0xFF, 0x10, 0xFF, 0x00, 0x00, 0xFF};
  pty_.Write(sent);
  std::vector<std::uint8_t> got;
  bool anyFlagged = false;
  WaitUntil(
      [&] {
        std::uint8_t b;
        bool errored = false;
        while (SerialGetByteChecked(kPort, &b, &errored)) {
          got.push_back(b);
          anyFlagged = anyFlagged || errored;
        }
        return got.size() >= sent.size();
      },
      milliseconds(3000));
  EXPECT_EQ(got, sent);
  EXPECT_FALSE(anyFlagged);
  EXPECT_LT(SerialRxIdleMs(kPort), 500);
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_GE(SerialRxIdleMs(kPort), 250);
}

// A receive purge discards what was received, including a line-error mark that the last read
// ended in the middle of: the first byte after the purge is neither flagged by the old mark nor
// preceded by its 0xFF. (A pty doubles a real 0xFF as a marking UART would, so a read that takes
// only the first of the two leaves half a mark behind.)
TEST_F(WireTest, PurgeLeavesNoHalfReadMarkBehind) {
  namespace sp = tavrel::serial::platform;
  sp::DeviceHandle d = sp::OpenDevice("COM5", sp::DeviceKind::Direct);
  ASSERT_NE(d, nullptr) << sp::LastOpenFailure().text;
  ASSERT_TRUE(sp::SetLine(d, {9600, 0, 8, sp::kOneStopBit}));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> after;  // sent once the purge is done
  };
  const Case cases[] = {
      {"a plain byte is not doubled", {0x42}},
      {"0x00 and a byte are not a mark", {0x00, 0x42}},
      {"0xFF still comes through", {0xFF, 0x42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pty_.Write(std::vector<std::uint8_t>{0x41, 0xFF});  // reaches the reader as 41 FF FF
    ASSERT_TRUE(sp::WaitInput(d, 2000));
    std::this_thread::sleep_for(milliseconds(50));
    std::uint8_t first[2] = {};
    std::uint8_t firstFlags[2] = {};
    ASSERT_EQ(sp::Read(d, first, 2, firstFlags), 1) << "the 0xFF is half read";
    EXPECT_EQ(first[0], 0x41);
    ASSERT_TRUE(sp::Purge(d, true, false));

    pty_.Write(c.after);
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> flags;
    // Everything sent, and a little more time for a byte too many to show.
    auto until = Clock::now() + milliseconds(2000);
    bool all = false;
    while (Clock::now() < until) {
      if (!all && got.size() >= c.after.size()) {
        all = true;
        until = Clock::now() + milliseconds(150);
      }
      std::uint8_t buffer[8];
      std::uint8_t bufferFlags[8];
      sp::WaitInput(d, 50);
      const int n = sp::Read(d, buffer, 8, bufferFlags);
      ASSERT_GE(n, 0);
      got.insert(got.end(), buffer, buffer + n);
      flags.insert(flags.end(), bufferFlags, bufferFlags + n);
    }
    EXPECT_EQ(got, c.after);
    EXPECT_EQ(flags, std::vector<std::uint8_t>(got.size(), 0));
  }
  EXPECT_TRUE(sp::CloseDevice(d));
}

TEST_F(WireTest, AHungUpDeviceCountsAsLostWithItsReason) {
  ASSERT_TRUE(Open(9600));
  std::this_thread::sleep_for(kPastStart);
  EXPECT_FALSE(SerialDeviceLost(kPort));
  EXPECT_EQ(SerialLastFailure(kPort).kind, SerialFailureKind::None);

  pty_.Hangup();
  ASSERT_TRUE(WaitUntil([] { return SerialDeviceLost(kPort); }, milliseconds(2000)));
  const SerialFailure failure = SerialLastFailure(kPort);
  EXPECT_EQ(failure.kind, SerialFailureKind::Gone);
  EXPECT_FALSE(failure.text.empty());
  EXPECT_EQ(failure.device, pty_.slave());

  // Closed, the port is no longer lost, and the reason stays for whoever asks after the run.
  EXPECT_TRUE(SerialClose(kPort));
  EXPECT_FALSE(SerialDeviceLost(kPort));
  EXPECT_EQ(SerialLastFailure(kPort).kind, SerialFailureKind::Gone);
}

// Why an open failed, as the OS said it.
TEST_F(WireTest, OpenFailuresSayWhy) {
  folder_.Link(6, "/dev/tavrel-no-such-device");
  EXPECT_FALSE(SerialOpen(6, kPortBuffered, 4096, 9600, 0, 8, 1));
  SerialFailure failure = SerialLastFailure(6);
  EXPECT_EQ(failure.kind, SerialFailureKind::NotFound);
  EXPECT_EQ(failure.device, "/dev/tavrel-no-such-device");
  EXPECT_FALSE(failure.text.empty());

  // Held by another program.
  const int other = open(pty_.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(Open(9600));
  failure = SerialLastFailure(kPort);
  EXPECT_EQ(failure.kind, SerialFailureKind::Busy);
  EXPECT_NE(failure.text.find("in use"), std::string::npos) << failure.text;
  close(other);

  // A successful open clears the reason.
  ASSERT_TRUE(Open(9600));
  EXPECT_EQ(SerialLastFailure(kPort).kind, SerialFailureKind::None);

  // Out of range and port 0.
  EXPECT_FALSE(SerialOpen(7, kPortBuffered, 4096, 38401, 0, 8, 1));
  EXPECT_EQ(SerialLastFailure(7).kind, SerialFailureKind::Unsupported);
  EXPECT_FALSE(SerialOpen(0, kPortBuffered, 4096, 9600, 0, 8, 1));
  EXPECT_EQ(SerialLastFailure(0).kind, SerialFailureKind::NotFound);
}

// A device the user may not open. Root opens anything, so the open is tried by a child that
// has given up root for an unprivileged user; a non-root run tries it itself.
TEST_F(WireTest, ADeviceWithoutPermissionSaysSo) {
  ASSERT_EQ(chmod(pty_.slave().c_str(), 0600), 0);
  // The unprivileged user must still find the port's link in the private folder.
  for (const std::string& folder : {folder_.root(), folder_.root() + "/tavrel", folder_.ports()}) {
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0) << folder;
  }
  if (getuid() != 0) {
    ASSERT_EQ(chown(pty_.slave().c_str(), 0, 0) == 0 || errno == EPERM, true);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    if (access(pty_.slave().c_str(), R_OK | W_OK) == 0) _exit(11);  // still allowed: no test
    const bool opened = SerialOpen(kPort, kPortBuffered, 4096, 9600, 0, 8, 1);
    const SerialFailure failure = SerialLastFailure(kPort);
    _exit(opened                                        ? 12
          : failure.kind == SerialFailureKind::NoAccess ? 0
                                                        : 20 + static_cast<int>(failure.kind));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 11) GTEST_SKIP() << "this user may open the device anyway";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10: could not drop root, 12: opened, 20 + n: failure kind n";
}

}  // namespace serial_wire_test
