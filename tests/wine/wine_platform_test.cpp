// The Win32 serial platform layer under Wine, on pseudo-terminals whose far end the native
// peer holds: the device calls themselves, and the places where the OS would otherwise be
// left writing into memory that is gone, or report settings it did not apply.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "peer_client.h"
#include "serial/platform/platform_win32.h"
#include "serial/platform/serial_platform.h"

namespace {

namespace sp = serial_platform;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using wine_test::Peer;

constexpr int kCom = 5;
constexpr const char* kName = "COM5";

std::vector<std::uint8_t> Pattern(std::size_t count, unsigned seed) {
  std::vector<std::uint8_t> bytes(count);
  unsigned x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

sp::DeviceLine Line(std::int32_t baud, std::int32_t parity, std::int32_t bits, std::int32_t stop) {
  sp::DeviceLine line;
  line.baudRate = baud;
  line.parity = parity;
  line.byteSize = bits;
  line.stopBits = stop;
  return line;
}

long long ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

// ---- Write time-out per byte (no device) ----------------------------------------------------

// Milliseconds one character takes on the wire.
double CharMs(const sp::DeviceLine& line) {
  const double stop = line.stopBits == sp::kOneStopBit     ? 1.0
                      : line.stopBits == sp::kOne5StopBits ? 1.5
                                                           : 2.0;
  const double bits = 1 + line.byteSize + (line.parity != 0 ? 1 : 0) + stop;
  return bits * 1000.0 / line.baudRate;
}

TEST(WriteTimeout, CoversEveryCharacterTimeWithRoom) {
  const std::int32_t rates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
  for (std::int32_t baud : rates) {
    for (std::int32_t parity : {0, 1, 2}) {
      for (std::int32_t bits : {7, 8}) {
        for (std::int32_t stop : {sp::kOneStopBit, sp::kOne5StopBits, sp::kTwoStopBits}) {
          const sp::DeviceLine line = Line(baud, parity, bits, stop);
          const std::uint32_t perByte = sp::win32::WriteTimeoutPerByteMs(line);
          SCOPED_TRACE(std::to_string(baud) + " parity " + std::to_string(parity) + " bits " +
                       std::to_string(bits) + " stop code " + std::to_string(stop));
          EXPECT_GE(perByte, 10u);
          EXPECT_GE(perByte, 2 * CharMs(line));
        }
      }
    }
  }
}

TEST(WriteTimeout, SlowestLineGetsMoreThanItsCharacterTime) {
  // 110 baud, odd parity, two stop bits: 12 bits, 109 ms a character.
  EXPECT_GT(sp::win32::WriteTimeoutPerByteMs(Line(110, 1, 8, sp::kTwoStopBits)), 109u);
  // Fast lines keep the usual 10 ms, and a rate of 0 has no character time at all.
  EXPECT_EQ(sp::win32::WriteTimeoutPerByteMs(Line(9600, 0, 8, sp::kOneStopBit)), 10u);
  EXPECT_EQ(sp::win32::WriteTimeoutPerByteMs(Line(0, 0, 8, sp::kOneStopBit)), 10u);
}

// ---- Devices on pseudo-terminals ------------------------------------------------------------

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Connected()) << peer_.Error();
    ASSERT_TRUE(peer_.NewPty(kCom)) << peer_.Error();
  }
  void TearDown() override {
    for (sp::DeviceHandle d : open_) EXPECT_TRUE(sp::CloseDevice(d));
  }

  sp::DeviceHandle Open(sp::DeviceKind kind, const char* name = kName) {
    sp::DeviceHandle d = sp::OpenDevice(name, kind);
    if (d != nullptr) open_.push_back(d);
    return d;
  }
  void Close(sp::DeviceHandle d) {
    std::erase(open_, d);
    EXPECT_TRUE(sp::CloseDevice(d));
  }

  // Opens the port as the library does: queues, 9600 None 8 1, time-outs.
  sp::DeviceHandle OpenReady(sp::DeviceKind kind) {
    sp::DeviceHandle d = Open(kind);
    if (d == nullptr) return nullptr;
    EXPECT_TRUE(sp::SetupQueues(d, 4096, 4096));
    EXPECT_TRUE(sp::SetLine(d, Line(9600, 0, 8, sp::kOneStopBit)));
    EXPECT_TRUE(sp::SetTimeouts(d));
    return d;
  }

  // Reads until `count` bytes have come or the deadline passes.
  static std::vector<std::uint8_t> ReadSome(sp::DeviceHandle d, std::size_t count,
                                            milliseconds deadline = milliseconds(5000)) {
    std::vector<std::uint8_t> got;
    const auto end = Clock::now() + deadline;
    std::uint8_t chunk[256];
    while (got.size() < count && Clock::now() < end) {
      const int k = sp::Read(
          d, chunk, static_cast<int>(std::min<std::size_t>(sizeof chunk, count - got.size())));
      if (k < 0) break;
      if (k == 0) std::this_thread::sleep_for(milliseconds(5));
      got.insert(got.end(), chunk, chunk + k);
    }
    return got;
  }

  // Waits until the OS reports `count` bytes waiting.
  static bool WaitInQueue(sp::DeviceHandle d, std::uint32_t count) {
    const auto end = Clock::now() + milliseconds(5000);
    sp::DeviceStatus status;
    while (Clock::now() < end) {
      if (sp::ClearError(d, &status) && status.inQueue >= count) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }

  Peer peer_;
  std::vector<sp::DeviceHandle> open_;
};

class DeviceKindTest : public PlatformTest, public ::testing::WithParamInterface<sp::DeviceKind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, DeviceKindTest,
                         ::testing::Values(sp::DeviceKind::Direct, sp::DeviceKind::Buffered),
                         [](const auto& p) {
                           return p.param == sp::DeviceKind::Direct ? "Direct" : "Buffered";
                         });

TEST_P(DeviceKindTest, MissingDeviceDoesNotOpen) {
  ASSERT_TRUE(peer_.HangUp(kCom));
  EXPECT_EQ(Open(GetParam()), nullptr);
  EXPECT_EQ(Open(GetParam(), "COM9"), nullptr) << "a port that Wine does not map";
  EXPECT_EQ(Open(GetParam(), ""), nullptr);
}

// Wine lets a second opener through despite share mode 0; the port must still be exclusive.
TEST_P(DeviceKindTest, OpenIsExclusiveUntilClosed) {
  sp::DeviceHandle first = Open(GetParam());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(peer_.NearEndOpen(kCom));
  for (sp::DeviceKind second : {sp::DeviceKind::Direct, sp::DeviceKind::Buffered}) {
    EXPECT_EQ(Open(second), nullptr);
    EXPECT_EQ(Open(second, "\\\\.\\COM5"), nullptr) << "the same device by its other name";
    EXPECT_EQ(Open(second, "com5"), nullptr);
  }
  ASSERT_TRUE(peer_.NewPty(6)) << peer_.Error();
  EXPECT_NE(Open(GetParam(), "COM6"), nullptr) << "another port is not affected";

  Close(first);
  EXPECT_FALSE(peer_.NearEndOpen(kCom));
  sp::DeviceHandle again = Open(GetParam());
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(peer_.NearEndOpen(kCom));
}

TEST_P(DeviceKindTest, BytesGoBothWays) {
  sp::DeviceHandle d = OpenReady(GetParam());
  ASSERT_NE(d, nullptr);
  const std::vector<std::uint8_t> out = Pattern(500, 1);
  std::size_t sent = 0;
  while (sent < out.size()) {
    const int k = sp::Write(d, out.data() + sent, static_cast<int>(out.size() - sent));
    ASSERT_GE(k, 0);
    sent += static_cast<std::size_t>(k);
  }
  EXPECT_EQ(peer_.Recv(kCom, out.size(), 5000), out);

  const std::vector<std::uint8_t> in = Pattern(500, 2);
  ASSERT_TRUE(peer_.Send(kCom, in));
  EXPECT_EQ(ReadSome(d, in.size()), in);
}

TEST_P(DeviceKindTest, QueueCountsAndPurge) {
  sp::DeviceHandle d = OpenReady(GetParam());
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(peer_.Send(kCom, Pattern(40, 3)));
  ASSERT_TRUE(WaitInQueue(d, 40));
  sp::DeviceStatus status;
  ASSERT_TRUE(sp::ClearError(d, &status));
  EXPECT_EQ(status.inQueue, 40u);
  EXPECT_EQ(status.outQueue, 0u);

  EXPECT_TRUE(sp::Purge(d, true, false));
  ASSERT_TRUE(sp::ClearError(d, &status));
  EXPECT_EQ(status.inQueue, 0u);
  std::uint8_t byte;
  EXPECT_EQ(sp::Read(d, &byte, 1), 0);

  const std::vector<std::uint8_t> later = Pattern(7, 4);
  ASSERT_TRUE(peer_.Send(kCom, later));
  EXPECT_EQ(ReadSome(d, later.size()), later) << "input after the purge is delivered";
}

TEST_P(DeviceKindTest, BreakCallsSucceedAndTheLineCarriesOn) {
  sp::DeviceHandle d = OpenReady(GetParam());
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(sp::SetBreak(d, true));
  EXPECT_TRUE(sp::SetBreak(d, false));
  const std::vector<std::uint8_t> out = {0x10, 0x1F, 0x10, 0x03};
  ASSERT_EQ(sp::Write(d, out.data(), 4), 4);
  EXPECT_EQ(peer_.Recv(kCom, 4, 5000), out);
}

// ---- Line settings --------------------------------------------------------------------------

struct LineCase {
  std::int32_t baud;
  std::int32_t stopCode;
  int peerStopBits;
};

class LineSettingsTest : public PlatformTest, public ::testing::WithParamInterface<LineCase> {};

INSTANTIATE_TEST_SUITE_P(
    Lines, LineSettingsTest,
    ::testing::Values(LineCase{110, sp::kTwoStopBits, 2}, LineCase{1200, sp::kOneStopBit, 1},
                      LineCase{9600, sp::kOneStopBit, 1}, LineCase{19200, sp::kTwoStopBits, 2},
                      LineCase{38400, sp::kOneStopBit, 1}),
    [](const auto& p) {
      return "Baud" + std::to_string(p.param.baud) + "Stop" + std::to_string(p.param.peerStopBits);
    });

// A pty passes the baud rate and stop bits through to its far end (not parity).
TEST_P(LineSettingsTest, AppliedSettingsReachTheLine) {
  const LineCase c = GetParam();
  sp::DeviceHandle d = OpenReady(sp::DeviceKind::Buffered);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(sp::SetLine(d, Line(c.baud, 0, 8, c.stopCode)));
  const wine_test::PeerLine seen = peer_.Line(kCom);
  EXPECT_EQ(seen.baud, c.baud);
  EXPECT_EQ(seen.stopBits, c.peerStopBits);
  EXPECT_EQ(seen.dataBits, 8);
  sp::DeviceLine line;
  ASSERT_TRUE(sp::GetLine(d, &line));
  EXPECT_EQ(line.baudRate, c.baud);
  EXPECT_EQ(line.stopBits, c.stopCode);
  EXPECT_EQ(line.byteSize, 8);
}

struct RefusedCase {
  const char* what;
  sp::DeviceLine line;
};

class RefusedLineTest : public PlatformTest, public ::testing::WithParamInterface<RefusedCase> {};

INSTANTIATE_TEST_SUITE_P(
    Refused, RefusedLineTest,
    ::testing::Values(
        // Wine takes a rate it has no speed for and silently runs the line at 38400.
        RefusedCase{"UnsupportedRate", Line(12345, 0, 8, sp::kOneStopBit)},
        // Wine would hang the line up (B0) and report success.
        RefusedCase{"RateZero", Line(0, 0, 8, sp::kOneStopBit)},
        // Wine applies the new rate before it rejects the byte size.
        RefusedCase{"BadByteSizeWithNewRate", Line(19200, 0, 9, sp::kOneStopBit)},
        RefusedCase{"BadStopBitsWithNewRate", Line(19200, 0, 8, 7)}),
    [](const auto& p) { return std::string(p.param.what); });

TEST_P(RefusedLineTest, LeavesTheOldSettingsInForce) {
  sp::DeviceHandle d = OpenReady(sp::DeviceKind::Buffered);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(sp::SetLine(d, Line(2400, 0, 8, sp::kTwoStopBits)));
  EXPECT_FALSE(sp::SetLine(d, GetParam().line));
  sp::DeviceLine line;
  ASSERT_TRUE(sp::GetLine(d, &line));
  EXPECT_EQ(line.baudRate, 2400);
  EXPECT_EQ(line.stopBits, sp::kTwoStopBits);
  const wine_test::PeerLine seen = peer_.Line(kCom);
  EXPECT_EQ(seen.baud, 2400);
  EXPECT_EQ(seen.stopBits, 2);
}

// ---- Time-outs in force ---------------------------------------------------------------------

COMMTIMEOUTS TimeoutsOf(sp::DeviceHandle d) {
  COMMTIMEOUTS t{};
  EXPECT_TRUE(GetCommTimeouts(static_cast<HANDLE>(sp::win32::NativeHandle(d)), &t));
  return t;
}

TEST_F(PlatformTest, WriteTimeoutFollowsTheLineSettings) {
  sp::DeviceHandle d = OpenReady(sp::DeviceKind::Buffered);
  ASSERT_NE(d, nullptr);
  COMMTIMEOUTS t = TimeoutsOf(d);
  EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 10u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);

  // 110 8N2: 11 bits, 100 ms a character.
  ASSERT_TRUE(sp::SetLine(d, Line(110, 0, 8, sp::kTwoStopBits)));
  t = TimeoutsOf(d);
  EXPECT_GE(t.WriteTotalTimeoutMultiplier, 200u);
  EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD) << "reads still return at once";

  ASSERT_TRUE(sp::SetLine(d, Line(9600, 0, 8, sp::kOneStopBit)));
  EXPECT_EQ(TimeoutsOf(d).WriteTotalTimeoutMultiplier, 10u);
}

// ---- Overlapped reads -----------------------------------------------------------------------

// Reads into a buffer of its own that it hands back for inspection; the call returns before
// anything has arrived.
std::vector<std::uint8_t> ReadWhileEmpty(sp::DeviceHandle d, int* got) {
  std::vector<std::uint8_t> buffer(64, 0xEE);
  *got = sp::Read(d, buffer.data(), static_cast<int>(buffer.size()));
  return buffer;
}

// Wine leaves an overlapped ReadFile pending when nothing is waiting, time-outs or not. A read
// left behind would later write the next bytes into a buffer its caller has given up, and
// those bytes would never reach the caller.
TEST_F(PlatformTest, ReadWithNothingWaitingLeavesNoReadBehind) {
  sp::DeviceHandle d = OpenReady(sp::DeviceKind::Buffered);
  ASSERT_NE(d, nullptr);
  std::vector<std::vector<std::uint8_t>> abandoned;
  for (int i = 0; i < 20; ++i) {
    int got = -1;
    abandoned.push_back(ReadWhileEmpty(d, &got));
    EXPECT_EQ(got, 0);
  }
  const std::vector<std::uint8_t> in = Pattern(100, 5);
  ASSERT_TRUE(peer_.Send(kCom, in));
  EXPECT_EQ(ReadSome(d, in.size()), in) << "every byte reaches the reader, the first included";
  std::this_thread::sleep_for(milliseconds(100));
  for (const auto& buffer : abandoned) {
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(64, 0xEE)) << "written after the read returned";
  }
}

TEST_F(PlatformTest, ReadTakesNoMoreThanAskedAndKeepsTheRest) {
  sp::DeviceHandle d = OpenReady(sp::DeviceKind::Buffered);
  ASSERT_NE(d, nullptr);
  const std::vector<std::uint8_t> in = Pattern(30, 6);
  ASSERT_TRUE(peer_.Send(kCom, in));
  ASSERT_TRUE(WaitInQueue(d, 30));
  std::uint8_t buffer[40];
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  ASSERT_EQ(sp::Read(d, buffer, 10), 10);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 10),
            std::vector<std::uint8_t>(in.begin(), in.begin() + 10));
  EXPECT_EQ(buffer[10], 0xEE) << "nothing beyond the count asked for";
  EXPECT_EQ(ReadSome(d, 20), std::vector<std::uint8_t>(in.begin() + 10, in.end()));
}

// ---- Overlapped writes ----------------------------------------------------------------------

// More than a pty holds while its far end does not read: the write goes pending.
constexpr std::size_t kBigWrite = 256 * 1024;

TEST_F(PlatformTest, WriteInProgressSendsItsOwnCopyAndBlocksTheNext) {
  sp::DeviceHandle d = OpenReady(sp::DeviceKind::Buffered);
  ASSERT_NE(d, nullptr);
  const std::vector<std::uint8_t> first = Pattern(kBigWrite, 7);
  std::vector<std::uint8_t> callers = first;
  ASSERT_EQ(sp::Write(d, callers.data(), static_cast<int>(callers.size())),
            static_cast<int>(callers.size()));
  // The caller reuses its buffer at once, as the library does with its transmit buffer.
  std::fill(callers.begin(), callers.end(), 0x00);

  sp::DeviceStatus status;
  ASSERT_TRUE(sp::ClearError(d, &status));
  EXPECT_GT(status.outQueue, 0u) << "a write still in progress counts as unsent";
  const std::vector<std::uint8_t> second = Pattern(50, 8);
  EXPECT_EQ(sp::Write(d, second.data(), static_cast<int>(second.size())), 0)
      << "no second write while the first is in progress";

  EXPECT_EQ(peer_.Recv(kCom, first.size(), 20000), first);
  const auto end = Clock::now() + milliseconds(5000);
  while (sp::ClearError(d, &status) && status.outQueue != 0 && Clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(status.outQueue, 0u);
  ASSERT_EQ(sp::Write(d, second.data(), static_cast<int>(second.size())),
            static_cast<int>(second.size()));
  EXPECT_EQ(peer_.Recv(kCom, second.size(), 5000), second);
}

// Gives every write request the same short total time, however many bytes it carries.
void CutWritesAfter(sp::DeviceHandle d, DWORD ms) {
  COMMTIMEOUTS t = TimeoutsOf(d);
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = ms;
  EXPECT_TRUE(SetCommTimeouts(static_cast<HANDLE>(sp::win32::NativeHandle(d)), &t));
}

// Where two byte streams first differ, for a failure message that does not print them whole.
std::string FirstDifference(const std::vector<std::uint8_t>& got,
                            const std::vector<std::uint8_t>& want) {
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (g == got.end() && w == want.end()) return "none";
  return "at byte " + std::to_string(g - got.begin()) + " of " + std::to_string(want.size()) +
         " (" + std::to_string(got.size()) + " arrived)";
}

constexpr DWORD kCutMs = 300;

// Wine ends an overlapped write at its total time-out: with success and the count sent when it
// sent some, with ERROR_TIMEOUT when it sent nothing. Write had reported every byte taken, so
// the rest is still owed to the line: it goes next, in order, and no newer bytes are taken
// until it has gone.
TEST_F(PlatformTest, WriteCutShortByItsTimeOutStillSendsTheRest) {
  sp::DeviceHandle d = OpenReady(sp::DeviceKind::Buffered);
  ASSERT_NE(d, nullptr);
  CutWritesAfter(d, kCutMs);
  const std::vector<std::uint8_t> first = Pattern(kBigWrite, 10);
  ASSERT_EQ(sp::Write(d, first.data(), static_cast<int>(first.size())),
            static_cast<int>(first.size()));

  // The far end is not reading: the first request is cut short, the ones for the rest send
  // nothing before their time is up.
  const std::vector<std::uint8_t> second = Pattern(1000, 11);
  for (int pass = 0; pass < 3; ++pass) {
    std::this_thread::sleep_for(milliseconds(2 * kCutMs));
    sp::DeviceStatus status;
    ASSERT_TRUE(sp::ClearError(d, &status));
    EXPECT_GT(status.outQueue, 0u) << "pass " << pass;
    EXPECT_EQ(sp::Write(d, second.data(), static_cast<int>(second.size())), 0)
        << "newer bytes taken before the rest of the first write, pass " << pass;
  }

  // The library's I/O thread from here on: it polls the status and hands on the newer bytes
  // once the device reports nothing unsent.
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::thread io([&] {
    std::size_t sent = 0;
    while (!stop.load()) {
      sp::DeviceStatus status;
      if (!sp::ClearError(d, &status)) {
        failed.store(true);
        return;
      }
      if (sent < second.size() && status.outQueue == 0) {
        const int k = sp::Write(d, second.data() + sent, static_cast<int>(second.size() - sent));
        if (k < 0) {
          failed.store(true);
          return;
        }
        sent += static_cast<std::size_t>(k);
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  std::vector<std::uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  const std::vector<std::uint8_t> arrived = peer_.Recv(kCom, expected.size(), 20000);
  stop.store(true);
  io.join();
  EXPECT_FALSE(failed.load());
  EXPECT_TRUE(arrived == expected)
      << "lost or out of order: first difference " << FirstDifference(arrived, expected);
}

// Closing gives what is left of a write cut short its time on the line too.
TEST_F(PlatformTest, CloseSendsTheRestOfAWriteCutShort) {
  sp::DeviceHandle d = OpenReady(sp::DeviceKind::Buffered);
  ASSERT_NE(d, nullptr);
  CutWritesAfter(d, kCutMs);
  // More than the pty holds, little enough to go well within the close's wait once read.
  const std::vector<std::uint8_t> bytes = Pattern(64 * 1024, 12);
  ASSERT_EQ(sp::Write(d, bytes.data(), static_cast<int>(bytes.size())),
            static_cast<int>(bytes.size()));
  std::this_thread::sleep_for(milliseconds(2 * kCutMs));
  // From here a request may wait as long as the close does, so the rest is not given up for a
  // far end that has yet to start reading.
  CutWritesAfter(d, 5000);

  std::erase(open_, d);
  std::atomic<bool> closed{false};
  std::thread closer([&] { closed.store(sp::CloseDevice(d)); });
  const std::vector<std::uint8_t> arrived = peer_.Recv(kCom, bytes.size(), 10000);
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_TRUE(arrived == bytes) << "lost or out of order: first difference "
                                << FirstDifference(arrived, bytes);
}

TEST_F(PlatformTest, CloseEndsAWriteInProgress) {
  sp::DeviceHandle d = OpenReady(sp::DeviceKind::Buffered);
  ASSERT_NE(d, nullptr);
  const std::vector<std::uint8_t> bytes = Pattern(kBigWrite, 9);
  ASSERT_EQ(sp::Write(d, bytes.data(), static_cast<int>(bytes.size())),
            static_cast<int>(bytes.size()));
  Close(d);
  // What did go out is the start of what was written, not memory released by the close.
  const std::vector<std::uint8_t> arrived = peer_.Recv(kCom, bytes.size(), 1000);
  ASSERT_LE(arrived.size(), bytes.size());
  EXPECT_TRUE(std::equal(arrived.begin(), arrived.end(), bytes.begin()));
  EXPECT_NE(Open(sp::DeviceKind::Buffered), nullptr);
}

// ---- Direct devices -------------------------------------------------------------------------

TEST_F(PlatformTest, DirectReadReturnsAtOnceAndWaitInputWaits) {
  sp::DeviceHandle d = OpenReady(sp::DeviceKind::Direct);
  ASSERT_NE(d, nullptr);
  std::uint8_t byte = 0;
  EXPECT_EQ(sp::Read(d, &byte, 1), 0);

  const auto start = Clock::now();
  EXPECT_FALSE(sp::WaitInput(d, 200));
  EXPECT_GE(ElapsedMs(start), 190);

  std::thread farEnd([this] {
    std::this_thread::sleep_for(milliseconds(300));
    peer_.Send(kCom, {0x41, 0x42});
  });
  EXPECT_TRUE(sp::WaitInput(d, 10000));
  farEnd.join();
  EXPECT_EQ(ReadSome(d, 2), (std::vector<std::uint8_t>{0x41, 0x42}));
}

}  // namespace
