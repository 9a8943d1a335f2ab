// The Win32 serial platform layer under Wine, on pseudo-terminals whose far end the native
// peer holds: the device calls themselves, what a failed call reports, and the places where
// the OS would otherwise be left writing into memory that is gone, report settings it did not
// apply, or send bytes at a moment nobody asked for.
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

using namespace tavrel::serial::platform;

namespace {

namespace sp = tavrel::serial::platform;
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

// ---- Line errors per byte (no device) -------------------------------------------------------

// A pty under Wine never reports a line error, so the bookkeeping that turns ClearCommError's
// word into a flag per byte is driven here the way Read drives it.
struct LatchStep {
  enum What { Note, Read, Clear } what;
  std::uint32_t word = 0;    // Note: the error word
  int taken = 0;             // Read: bytes taken ...
  std::uint32_t queued = 0;  // ... of those the OS held
  const char* marks = "";    // Read: the flags expected, '1' or '0' per byte
};

LatchStep NoteWord(std::uint32_t word) { return {LatchStep::Note, word}; }
LatchStep Take(int taken, std::uint32_t queued, const char* marks) {
  return {LatchStep::Read, 0, taken, queued, marks};
}
LatchStep Forget() { return {LatchStep::Clear}; }

struct LatchCase {
  const char* what;
  std::vector<LatchStep> steps;
};

class LineErrorLatchTest : public ::testing::TestWithParam<LatchCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, LineErrorLatchTest,
    ::testing::Values(
        LatchCase{"CleanBytesAreZero", {NoteWord(0), Take(3, 3, "000")}},
        LatchCase{"ParityMarksTheQueueUntilItIsEmptied",
                  {NoteWord(CE_RXPARITY), Take(2, 5, "11"), NoteWord(0), Take(3, 3, "111"),
                   Take(2, 2, "00")}},
        LatchCase{"FramingError", {NoteWord(CE_FRAME), Take(2, 2, "11"), Take(1, 1, "0")}},
        LatchCase{"Break", {NoteWord(CE_BREAK), Take(1, 1, "1"), Take(1, 1, "0")}},
        // Lost bytes are reported with nothing left to mark: the next byte to come is marked.
        LatchCase{"OverrunMarksTheNextByte",
                  {NoteWord(CE_OVERRUN), Take(0, 0, ""), Take(1, 1, "1"), Take(1, 1, "0")}},
        LatchCase{"InputQueueOverflow", {NoteWord(CE_RXOVER), Take(1, 1, "1"), Take(1, 1, "0")}},
        LatchCase{"OtherBitsAreNoLineError", {NoteWord(CE_TXFULL), Take(2, 2, "00")}},
        // More came in behind the errored byte before the queue was emptied: still marked.
        LatchCase{"QueueThatGrowsStaysMarked",
                  {NoteWord(CE_FRAME), Take(1, 2, "1"), NoteWord(0), Take(1, 4, "1"),
                   Take(3, 3, "111"), Take(1, 1, "0")}},
        LatchCase{"PurgeForgetsTheError", {NoteWord(CE_RXPARITY), Forget(), Take(2, 2, "00")}}),
    [](const auto& p) { return std::string(p.param.what); });

TEST_P(LineErrorLatchTest, MarksEveryByteAnErrorMayConcern) {
  sp::win32::LineErrorLatch latch;
  int step = 0;
  for (const LatchStep& s : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(step++));
    if (s.what == LatchStep::Note) {
      latch.Note(s.word);
    } else if (s.what == LatchStep::Clear) {
      latch.Clear();
    } else {
      std::vector<std::uint8_t> flags(static_cast<std::size_t>(s.taken) + 1, 0xEE);
      latch.Mark(flags.data(), s.taken, s.queued);
      std::string marks;
      for (int k = 0; k < s.taken; ++k) {
        const std::uint8_t flag = flags[static_cast<std::size_t>(k)];
        marks += flag == 1 ? '1' : flag == 0 ? '0' : '?';
      }
      EXPECT_EQ(marks, s.marks);
      EXPECT_EQ(flags.back(), 0xEE) << "written beyond the bytes taken";
    }
  }
}

TEST(LineErrorLatch, ReadWithoutFlagsStillEmptiesTheQueue) {
  sp::win32::LineErrorLatch latch;
  latch.Note(CE_FRAME);
  latch.Mark(nullptr, 4, 4);
  EXPECT_FALSE(latch.Latched());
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

  // Reads until `count` bytes have come or the deadline passes; with `flags` given, also the
  // line-error flag of each byte (0xEE where Read left one unset).
  static std::vector<std::uint8_t> ReadSome(sp::DeviceHandle d, std::size_t count,
                                            std::vector<std::uint8_t>* flags = nullptr) {
    std::vector<std::uint8_t> got;
    const auto end = Clock::now() + milliseconds(5000);
    std::uint8_t chunk[256];
    std::uint8_t chunkFlags[256];
    while (got.size() < count && Clock::now() < end) {
      std::fill(std::begin(chunkFlags), std::end(chunkFlags), 0xEE);
      const int k = sp::Read(
          d, chunk, static_cast<int>(std::min<std::size_t>(sizeof chunk, count - got.size())),
          flags != nullptr ? chunkFlags : nullptr);
      if (k < 0) break;
      if (k == 0) std::this_thread::sleep_for(milliseconds(5));
      got.insert(got.end(), chunk, chunk + k);
      if (flags != nullptr) flags->insert(flags->end(), chunkFlags, chunkFlags + k);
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

std::string Describe(const sp::Failure& f) {
  return "kind " + std::to_string(static_cast<int>(f.kind)) + ", code " + std::to_string(f.code) +
         ", \"" + f.text + "\" on \"" + f.device + "\"";
}

// Expects that the last open on this thread failed for want of a device, and says so.
void ExpectNotFound(const char* name) {
  const sp::Failure f = sp::LastOpenFailure();
  EXPECT_EQ(f.kind, sp::FailureKind::NotFound) << Describe(f);
  EXPECT_FALSE(f.text.empty());
  EXPECT_EQ(f.device, name);
}

// A dangling link opens under Wine and fails only at GetCommState; an unmapped port does not
// open at all; an empty name is no port.
TEST_P(DeviceKindTest, MissingDeviceDoesNotOpenAndSaysWhy) {
  ASSERT_TRUE(peer_.HangUp(kCom));
  for (const char* name : {kName, "\\\\.\\COM5", "COM9", ""}) {
    SCOPED_TRACE(std::string("port \"") + name + "\"");
    EXPECT_EQ(Open(GetParam(), name), nullptr);
    ExpectNotFound(name);
  }
}

// Wine lets a second opener through despite share mode 0; the port must still be exclusive,
// and the refusal says that the port is taken, not missing.
TEST_P(DeviceKindTest, OpenIsExclusiveUntilClosed) {
  sp::DeviceHandle first = Open(GetParam());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(sp::LastOpenFailure().kind, sp::FailureKind::None);
  EXPECT_TRUE(peer_.NearEndOpen(kCom));
  for (sp::DeviceKind second : {sp::DeviceKind::Direct, sp::DeviceKind::Buffered}) {
    for (const char* name : {kName, "\\\\.\\COM5", "com5"}) {
      SCOPED_TRACE(std::string("port \"") + name + "\"");
      EXPECT_EQ(Open(second, name), nullptr);
      const sp::Failure f = sp::LastOpenFailure();
      EXPECT_EQ(f.kind, sp::FailureKind::Busy) << Describe(f);
      EXPECT_FALSE(f.text.empty());
      EXPECT_EQ(f.device, name);
    }
  }
  ASSERT_TRUE(peer_.NewPty(6)) << peer_.Error();
  EXPECT_NE(Open(GetParam(), "COM6"), nullptr) << "another port is not affected";
  EXPECT_EQ(sp::LastOpenFailure().kind, sp::FailureKind::None) << "a good open clears it";

  Close(first);
  EXPECT_FALSE(peer_.NearEndOpen(kCom));
  sp::DeviceHandle again = Open(GetParam());
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(peer_.NearEndOpen(kCom));
}

// The far end goes away (a pulled adapter): the device says it is gone, and stays gone for
// every call even where Wine would answer (PurgeComm succeeds on a hung-up pty), also once a
// new device is behind the name. It still closes.
TEST_P(DeviceKindTest, DeviceThatHangsUpFailsForGood) {
  sp::DeviceHandle d = OpenReady(GetParam());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(sp::LastFailure(d).kind, sp::FailureKind::None);
  ASSERT_TRUE(peer_.HangUp(kCom));
  sp::DeviceStatus status;
  EXPECT_FALSE(sp::ClearError(d, &status));
  const sp::Failure gone = sp::LastFailure(d);
  EXPECT_EQ(gone.kind, sp::FailureKind::Gone) << Describe(gone);
  EXPECT_FALSE(gone.text.empty());
  EXPECT_NE(gone.code, 0);
  EXPECT_EQ(gone.device, kName);

  ASSERT_TRUE(peer_.NewPty(kCom)) << peer_.Error();
  std::uint8_t byte = 0x55;
  sp::DeviceLine line;
  EXPECT_FALSE(sp::Purge(d, true, true));
  EXPECT_FALSE(sp::ClearError(d, &status));
  EXPECT_EQ(sp::Read(d, &byte, 1), -1);
  EXPECT_EQ(sp::Write(d, &byte, 1), -1);
  EXPECT_FALSE(sp::GetLine(d, &line));
  EXPECT_FALSE(sp::SetLine(d, Line(9600, 0, 8, sp::kOneStopBit)));
  EXPECT_FALSE(sp::SetBreak(d, true));
  EXPECT_FALSE(sp::WaitInput(d, 0));
  const sp::Failure still = sp::LastFailure(d);
  EXPECT_EQ(still.kind, sp::FailureKind::Gone) << Describe(still);
  EXPECT_EQ(still.code, gone.code);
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
  std::vector<std::uint8_t> flags;
  EXPECT_EQ(ReadSome(d, in.size(), &flags), in);
  EXPECT_EQ(flags, std::vector<std::uint8_t>(in.size(), 0)) << "clean bytes are flagged 0";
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

// Another program (a terminal, say) left the port with CTS and DSR output flow control, DSR
// sensitivity and XON/XOFF both ways on. Every configure turns them off, with DTR and RTS on, and
// keeps the rest of the DCB; so an XOFF from the far end is a data byte like any other, and
// output still flows after it.
TEST_P(DeviceKindTest, FlowControlLeftByAnotherProgramIsTurnedOff) {
  {
    HANDLE other = CreateFileA("\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(other, &dcb));
    dcb.BaudRate = 9600;
    dcb.fOutxCtsFlow = TRUE;
    dcb.fOutxDsrFlow = TRUE;
    dcb.fDsrSensitivity = TRUE;
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    ASSERT_TRUE(SetCommState(other, &dcb));
    DCB left{};
    left.DCBlength = sizeof left;
    ASSERT_TRUE(GetCommState(other, &left));
    ASSERT_TRUE(left.fOutxCtsFlow) << "the port carries hardware flow control";
    ASSERT_TRUE(left.fOutX) << "the port carries XON/XOFF";
    CloseHandle(other);
  }

  sp::DeviceHandle d = OpenReady(GetParam());
  ASSERT_NE(d, nullptr);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(static_cast<HANDLE>(sp::win32::NativeHandle(d)), &dcb));
  EXPECT_FALSE(dcb.fOutxCtsFlow);
  EXPECT_FALSE(dcb.fOutxDsrFlow);
  EXPECT_FALSE(dcb.fDsrSensitivity);
  EXPECT_FALSE(dcb.fOutX);
  EXPECT_FALSE(dcb.fInX);
  EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
  EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.XoffChar, 0x13) << "the rest of the DCB is kept";

  const std::vector<std::uint8_t> in = {0x13, 0x41, 0x11, 0x42};
  ASSERT_TRUE(peer_.Send(kCom, in));
  EXPECT_EQ(ReadSome(d, in.size()), in) << "XOFF and XON are data";
  const std::vector<std::uint8_t> out = {0x10, 0x1F, 0x10, 0x03};
  std::size_t sent = 0;
  const auto end = Clock::now() + milliseconds(3000);
  while (sent < out.size() && Clock::now() < end) {
    const int k = sp::Write(d, out.data() + sent, static_cast<int>(out.size() - sent));
    ASSERT_GE(k, 0);
    sent += static_cast<std::size_t>(k);
  }
  EXPECT_EQ(peer_.Recv(kCom, out.size(), 3000), out) << "output is not held after an XOFF";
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
  const sp::Failure f = sp::LastFailure(d);
  EXPECT_EQ(f.kind, sp::FailureKind::Unsupported) << Describe(f);
  EXPECT_FALSE(f.text.empty());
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
  EXPECT_TRUE(status.writeUnfinished) << "a write still in progress counts as unsent";
  const std::vector<std::uint8_t> second = Pattern(50, 8);
  EXPECT_EQ(sp::Write(d, second.data(), static_cast<int>(second.size())), 0)
      << "no second write while the first is in progress";

  EXPECT_EQ(peer_.Recv(kCom, first.size(), 20000), first);
  const auto end = Clock::now() + milliseconds(5000);
  while (sp::ClearError(d, &status) && (status.writeUnfinished || status.outQueue != 0) &&
         Clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_FALSE(status.writeUnfinished);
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
// the rest is still owed to the line.
class CutWriteTest : public PlatformTest {
 protected:
  // Opens a buffered device and writes more than the pty holds while the far end does not
  // read, so that the write is cut short and part of it stays owed.
  sp::DeviceHandle OpenAndCutAWrite(const std::vector<std::uint8_t>& bytes) {
    sp::DeviceHandle d = OpenReady(sp::DeviceKind::Buffered);
    if (d == nullptr) return nullptr;
    CutWritesAfter(d, kCutMs);
    EXPECT_EQ(sp::Write(d, bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    std::this_thread::sleep_for(milliseconds(2 * kCutMs));
    return d;
  }

  // The library's I/O thread, on its own thread: it polls the status and hands `bytes` on once
  // the device reports nothing in the OS's queue, with a count of 0 while only the rest of an
  // earlier write is owed. Runs until Stop.
  void StartPasses(sp::DeviceHandle d, const std::vector<std::uint8_t>& bytes) {
    io_ = std::thread([this, d, bytes] {
      std::size_t sent = 0;
      while (!stop_.load()) {
        sp::DeviceStatus status;
        if (!sp::ClearError(d, &status)) {
          failed_.store(true);
          return;
        }
        if ((sent < bytes.size() || status.writeUnfinished) && status.outQueue == 0) {
          const int k = sp::Write(d, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
          if (k < 0) {
            failed_.store(true);
            return;
          }
          sent += static_cast<std::size_t>(k);
        }
        std::this_thread::sleep_for(milliseconds(20));
      }
    });
  }

  // Ends the passes; false when the device failed meanwhile.
  bool StopPasses() {
    stop_.store(true);
    if (io_.joinable()) io_.join();
    return !failed_.load();
  }

  void TearDown() override {
    StopPasses();
    PlatformTest::TearDown();
  }

 private:
  std::thread io_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
};

// The rest goes next, in order, and no newer bytes are taken until it has gone.
TEST_F(CutWriteTest, RestGoesBeforeNewerBytes) {
  const std::vector<std::uint8_t> first = Pattern(kBigWrite, 10);
  sp::DeviceHandle d = OpenAndCutAWrite(first);
  ASSERT_NE(d, nullptr);

  // The far end is still not reading: the requests for the rest send nothing before their time
  // is up.
  const std::vector<std::uint8_t> second = Pattern(1000, 11);
  for (int pass = 0; pass < 3; ++pass) {
    sp::DeviceStatus status;
    ASSERT_TRUE(sp::ClearError(d, &status));
    EXPECT_TRUE(status.writeUnfinished) << "pass " << pass;
    EXPECT_EQ(sp::Write(d, second.data(), static_cast<int>(second.size())), 0)
        << "newer bytes taken before the rest of the first write, pass " << pass;
    std::this_thread::sleep_for(milliseconds(2 * kCutMs));
  }

  StartPasses(d, second);
  std::vector<std::uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  const std::vector<std::uint8_t> arrived = peer_.Recv(kCom, expected.size(), 20000);
  EXPECT_TRUE(StopPasses()) << "the device failed";
  EXPECT_TRUE(arrived == expected)
      << "lost or out of order: first difference " << FirstDifference(arrived, expected);
}

// ClearError runs on the I/O thread outside the port's lock: were it to send the rest, bytes
// would leave during a purge, a break or a change of settings. Only Write sends it, a count of
// 0 included.
TEST_F(CutWriteTest, OnlyWriteSendsTheRest) {
  const std::vector<std::uint8_t> first = Pattern(kBigWrite, 13);
  sp::DeviceHandle d = OpenAndCutAWrite(first);
  ASSERT_NE(d, nullptr);
  // What the cut request did hand to the line, read now: the pty has room again.
  const std::vector<std::uint8_t> before = peer_.Recv(kCom, first.size(), 1000);
  ASSERT_GT(before.size(), 0u);
  ASSERT_LT(before.size(), first.size()) << "the write was not cut short";

  for (int pass = 0; pass < 10; ++pass) {
    sp::DeviceStatus status;
    ASSERT_TRUE(sp::ClearError(d, &status));
    EXPECT_TRUE(status.writeUnfinished) << "pass " << pass;
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(peer_.Recv(kCom, first.size(), 500).empty()) << "the rest left without a Write";

  EXPECT_EQ(sp::Write(d, nullptr, 0), 0);
  const std::vector<std::uint8_t> start = peer_.Recv(kCom, 1, 2000);
  ASSERT_EQ(start.size(), 1u) << "a Write of no bytes did not send the rest";
  EXPECT_EQ(start[0], first[before.size()]);

  StartPasses(d, {});
  const std::vector<std::uint8_t> expected(first.begin() + static_cast<long>(before.size()) + 1,
                                           first.end());
  const std::vector<std::uint8_t> rest = peer_.Recv(kCom, expected.size(), 20000);
  EXPECT_TRUE(StopPasses()) << "the device failed";
  EXPECT_TRUE(rest == expected) << "lost or out of order: first difference "
                                << FirstDifference(rest, expected);
  sp::DeviceStatus status;
  ASSERT_TRUE(sp::ClearError(d, &status));
  EXPECT_FALSE(status.writeUnfinished);
}

// A purge of the output discards what the layer still owes the line along with the OS's queue.
TEST_F(CutWriteTest, PurgeOfTheOutputDropsTheRest) {
  sp::DeviceHandle d = OpenAndCutAWrite(Pattern(kBigWrite, 15));
  ASSERT_NE(d, nullptr);
  sp::DeviceStatus status;
  ASSERT_TRUE(sp::ClearError(d, &status));
  ASSERT_TRUE(status.writeUnfinished);
  ASSERT_TRUE(sp::Purge(d, false, true));
  ASSERT_TRUE(sp::ClearError(d, &status));
  EXPECT_FALSE(status.writeUnfinished);
  peer_.Recv(kCom, kBigWrite, 500);  // whatever had reached the pty before the purge

  const std::vector<std::uint8_t> next = Pattern(50, 16);
  ASSERT_EQ(sp::Write(d, next.data(), static_cast<int>(next.size())),
            static_cast<int>(next.size()));
  EXPECT_EQ(peer_.Recv(kCom, next.size() + 1, 1000), next) << "only the newer bytes arrive";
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
