// Serial library checks that need no device: argument ranges, closed and out-of-range ports,
// the port names and what opening one follows, and the termios the POSIX layer builds.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pty_port.h"
#include "serial/platform/platform_posix.h"
#include "serial/port_map.h"
#include "serial/serial.h"

using namespace tavrel::serial;
using namespace tavrel::serial::platform;

namespace {

using namespace serial_test;
namespace posix = tavrel::serial::platform::posix;

std::string TestName(const std::string& text) {
  std::string name;
  for (char ch : text) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

// ---- SerialValidate -------------------------------------------------------------------------

struct ValidateCase {
  const char* what;
  std::int32_t port, mode, size, baud, parity, dataBits, stopBits;
  bool valid;
};

void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.what; }

class SerialValidateTest : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(SerialValidateTest, RangesAreInclusive) {
  const ValidateCase& c = GetParam();
  EXPECT_EQ(SerialValidate(c.port, c.mode, c.size, c.baud, c.parity, c.dataBits, c.stopBits),
            c.valid)
      << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialValidateTest,
    ::testing::Values(ValidateCase{"typical", 1, 2, 4096, 9600, 0, 8, 1, true},
                      ValidateCase{"port 40, all low bounds", 40, 0, 0, 0, 0, 7, 0, true},
                      ValidateCase{"all high bounds", 1, 2, 0x7fffffff, 38400, 2, 8, 2, true},
                      ValidateCase{"mode 1 passes the range check", 5, 1, 16, 9600, 0, 8, 1, true},
                      ValidateCase{"port 0", 0, 2, 4096, 9600, 0, 8, 1, false},
                      ValidateCase{"port 41", 41, 2, 4096, 9600, 0, 8, 1, false},
                      ValidateCase{"port -1", -1, 2, 4096, 9600, 0, 8, 1, false},
                      ValidateCase{"mode 3", 1, 3, 4096, 9600, 0, 8, 1, false},
                      ValidateCase{"mode -1", 1, -1, 4096, 9600, 0, 8, 1, false},
                      ValidateCase{"size -1", 1, 2, -1, 9600, 0, 8, 1, false},
                      ValidateCase{"baud 38401", 1, 2, 4096, 38401, 0, 8, 1, false},
                      ValidateCase{"baud -1", 1, 2, 4096, -1, 0, 8, 1, false},
                      ValidateCase{"parity 3", 1, 2, 4096, 9600, 3, 8, 1, false},
                      ValidateCase{"parity -1", 1, 2, 4096, 9600, -1, 8, 1, false},
                      ValidateCase{"data bits 6", 1, 2, 4096, 9600, 0, 6, 1, false},
                      ValidateCase{"data bits 9", 1, 2, 4096, 9600, 0, 9, 1, false},
                      ValidateCase{"stop bits 3", 1, 2, 4096, 9600, 0, 8, 3, false},
                      ValidateCase{"stop bits -1", 1, 2, 4096, 9600, 0, 8, -1, false}),
    [](const auto& tp) { return TestName(tp.param.what); });

// ---- Ports that are closed or outside the table ---------------------------------------------

// Every operation on a port that is not open, by number: each must give the closed result
// without touching anything (out-of-range numbers must not reach past the tables).
void ExpectClosedResults(PortNumber port) {
  std::uint8_t byte = 0x5a;
  EXPECT_FALSE(SerialGetByte(port, &byte));
  EXPECT_EQ(byte, 0x5a) << "nothing stored";
  EXPECT_FALSE(SerialPutByte(port, 1));
  EXPECT_FALSE(SerialPurgeRx(port));
  EXPECT_FALSE(SerialConfigure(port, 2, 4096, 9600, 0, 8, 1));
  EXPECT_FALSE(SerialClose(port));
  EXPECT_FALSE(SerialSendBreak(port, 0));
  std::int32_t v[5] = {7, 7, 7, 7, 7};
  EXPECT_FALSE(SerialGetSettings(port, &v[0], &v[1], &v[2], &v[3], &v[4]));
  for (std::int32_t x : v) EXPECT_EQ(x, 7) << "nothing stored";
  EXPECT_EQ(SerialRxCount(port), -1);
  EXPECT_EQ(SerialTxCount(port), -1);
  const auto start = Clock::now();
  SerialTxSettle(port);
  EXPECT_LT(ElapsedMs(start), 20) << "settle on a port that is not open returns at once";
}

class ClosedPortTest : public ::testing::TestWithParam<int> {};

TEST_P(ClosedPortTest, EveryOperationGivesTheClosedResult) {
  ExpectClosedResults(static_cast<PortNumber>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Ports, ClosedPortTest, ::testing::Values(0, 1, 20, 39, 40, 41, 200, 255));

TEST(SerialCloseAll, WithNothingOpenReturnsTrue) {
  EXPECT_TRUE(SerialCloseAll());
  EXPECT_EQ(SerialRxCount(1), -1);
}

// ---- Port names and opening without a device ------------------------------------------------

TEST(PortNames, WindowsNamesInTenByteSlots) {
  EXPECT_STREQ(PortNames[0], "COM1");
  EXPECT_STREQ(PortNames[8], "COM9");
  EXPECT_STREQ(PortNames[9], "\\\\.\\COM10");
  EXPECT_STREQ(PortNames[38], "\\\\.\\COM39");
  EXPECT_STREQ(PortNames[39], "");
  EXPECT_EQ(sizeof PortNames, 400u);
  for (int i = 0; i < kPortCount; ++i) {
    EXPECT_LT(std::strlen(PortNames[i]), std::size_t{kPortNameSlot}) << i;
    const std::string expected = i == 39 ? ""
                                 : i < 9 ? "COM" + std::to_string(i + 1)
                                         : "\\\\.\\COM" + std::to_string(i + 1);
    EXPECT_EQ(PortNames[i], expected);
  }
}

class MissingDeviceTest : public ::testing::TestWithParam<int> {};

TEST_P(MissingDeviceTest, OpenFailsAndLeavesThePortClosed) {
  PortFolder folder;
  folder.Link(7, folder.root() + "/no-such-device");
  const int mode = GetParam();
  EXPECT_FALSE(SerialOpen(7, mode, 64, 9600, 0, 8, 1));
  EXPECT_EQ(SerialRxCount(7), -1);
  // Port 40 has no name, so it reaches no device whatever the links say.
  folder.Link(40, "/dev/null");
  EXPECT_FALSE(SerialOpen(40, mode, 64, 9600, 0, 8, 1));
  EXPECT_EQ(SerialRxCount(40), -1);
}

INSTANTIATE_TEST_SUITE_P(Modes, MissingDeviceTest, ::testing::Values(0, 2));

TEST(SerialOpen, NonTerminalDeviceIsRefused) {
  PortFolder folder;
  folder.Link(2, "/dev/null");
  EXPECT_FALSE(SerialOpen(2, 2, 64, 9600, 0, 8, 1));
  EXPECT_EQ(SerialTxCount(2), -1);
}

// ---- COM name to device: the port map decides ------------------------------------------------

// What a failed open names is the device the port map chose: the link's target, the
// override's device, or the mapping file that makes the port unusable.
TEST(OpenFollowsThePortMap, FailuresNameWhatThePortResolvedTo) {
  PortFolder folder;
  folder.Link(3, folder.root() + "/unplugged");
  std::ofstream(folder.ports() + "/com4") << "/dev/ttyUSB0\n";  // meant as a network port

  EXPECT_FALSE(SerialOpen(3, kPortBuffered, 64, 9600, 0, 8, 1));
  EXPECT_EQ(SerialLastFailure(3).kind, SerialFailureKind::NotFound);
  EXPECT_EQ(SerialLastFailure(3).device, folder.root() + "/unplugged");

  tavrel::serial::PortTarget target;
  target.kind = tavrel::serial::PortTarget::Kind::Device;
  target.device = folder.root() + "/given-on-the-command-line";
  tavrel::serial::SetPortOverride(3, target);
  EXPECT_FALSE(SerialOpen(3, kPortBuffered, 64, 9600, 0, 8, 1));
  EXPECT_EQ(SerialLastFailure(3).device, target.device);
  tavrel::serial::ClearPortOverride(3);
  EXPECT_FALSE(SerialOpen(3, kPortBuffered, 64, 9600, 0, 8, 1));
  EXPECT_EQ(SerialLastFailure(3).device, folder.root() + "/unplugged");

  // Nothing else is opened in the place of an unusable mapping file.
  EXPECT_FALSE(SerialOpen(4, kPortBuffered, 64, 9600, 0, 8, 1));
  const SerialFailure failure = SerialLastFailure(4);
  EXPECT_EQ(failure.kind, SerialFailureKind::Other);
  EXPECT_NE(failure.text.find("does not hold a usable rfc2217://HOST:PORT"), std::string::npos)
      << failure.text;
  EXPECT_EQ(failure.device, folder.ports() + "/com4");
}

// ---- termios built for line settings --------------------------------------------------------

struct LineCase {
  tavrel::serial::platform::DeviceLine line;
  speed_t speed;
  tcflag_t size;
  bool parityOn, parityOdd, stick, twoStop;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.line.baudRate << " baud, parity " << c.line.parity << ", " << c.line.byteSize
      << " data bits, stop-bits code " << c.line.stopBits;
}

class ApplyLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ApplyLineTest, BuildsTheControlFlagsAndReadsThemBack) {
  const LineCase& c = GetParam();
  termios t{};
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD | CRTSCTS;
  ASSERT_TRUE(posix::ApplyLine(c.line, &t));
  EXPECT_EQ(cfgetospeed(&t), c.speed);
  EXPECT_EQ(cfgetispeed(&t), c.speed);
  EXPECT_EQ(t.c_cflag & CSIZE, c.size);
  EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parityOn);
  EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parityOdd);
  EXPECT_EQ((t.c_cflag & CMSPAR) != 0, c.stick);
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
  // Everything else stays as it was.
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);

  const tavrel::serial::platform::DeviceLine back = posix::ReadLine(t);
  EXPECT_EQ(back.baudRate, c.line.baudRate);
  EXPECT_EQ(back.parity, c.line.parity);
  EXPECT_EQ(back.byteSize, c.line.byteSize);
  EXPECT_EQ(back.stopBits, c.line.stopBits);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ApplyLineTest,
    ::testing::Values(LineCase{{9600, 2, 7, 0}, B9600, CS7, true, false, false, false},
                      LineCase{{9600, 1, 8, 2}, B9600, CS8, true, true, false, true},
                      LineCase{{38400, 0, 8, 0}, B38400, CS8, false, false, false, false},
                      LineCase{{110, 0, 7, 2}, B110, CS7, false, false, false, true},
                      LineCase{{300, 2, 8, 2}, B300, CS8, true, false, false, true},
                      LineCase{{19200, 3, 8, 0}, B19200, CS8, true, true, true, false},
                      LineCase{{4800, 4, 7, 2}, B4800, CS7, true, false, true, true},
                      LineCase{{115200, 0, 5, 0}, B115200, CS5, false, false, false, false},
                      LineCase{{1200, 0, 6, 0}, B1200, CS6, false, false, false, false}),
    [](const auto& tp) {
      const auto& l = tp.param.line;
      return "baud" + std::to_string(l.baudRate) + "_parity" + std::to_string(l.parity) + "_data" +
             std::to_string(l.byteSize) + "_stopcode" + std::to_string(l.stopBits);
    });

TEST(ApplyLine, SettingsTheOsCannotSetLeaveTheTermiosUntouched) {
  const tavrel::serial::platform::DeviceLine bad[] = {
      {0, 0, 8, 0},      // would hang up the line
      {1000, 0, 8, 0},   // no such rate
      {38401, 0, 8, 0},  // no such rate
      {-9600, 0, 8, 0},  // nonsense
      {9600, 5, 8, 0},   // no such parity
      {9600, 0, 4, 0},   // too few data bits
      {9600, 0, 9, 0},   // too many data bits
      {9600, 0, 8, 1},   // one and a half stop bits
      {9600, 0, 8, 3},   // no such stop-bits code
  };
  for (const auto& line : bad) {
    termios t{};
    cfmakeraw(&t);
    cfsetspeed(&t, B2400);
    const termios before = t;
    EXPECT_FALSE(posix::ApplyLine(line, &t))
        << line.baudRate << " " << line.parity << " " << line.byteSize << " " << line.stopBits;
    EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
  }
}

TEST(MakeRaw, BinaryNonBlockingReceiverOn) {
  termios t{};
  t.c_iflag = ICRNL | IXON | ISTRIP | INLCR | IGNCR | BRKINT | IGNPAR;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ECHO | ICANON | ISIG | IEXTEN | ECHONL;
  t.c_cflag = CRTSCTS | CS7 | PARENB;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 5;
  posix::MakeRaw(&t);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP | INLCR | IGNCR | BRKINT | IGNPAR), 0u);
  // Bytes with line errors are kept and marked, not dropped or turned into 0.
  EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), INPCK | PARMRK);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN | ECHONL), 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
  // The character format is the line settings' business, not raw mode's.
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB), CS7 | PARENB);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

// What a tty with INPCK and PARMRK delivers, back to the bytes that arrived, in chunks cut
// anywhere: a mark split across two reads must come out the same.
struct UnmarkCase {
  const char* name;
  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> errors;
};

class Unmark : public ::testing::TestWithParam<UnmarkCase> {};

TEST_P(Unmark, GivesTheBytesWithTheirErrorsWhereverTheReadsAreCut) {
  const UnmarkCase& c = GetParam();
  for (std::size_t cut = 0; cut <= c.raw.size(); ++cut) {
    std::uint8_t state = 0;
    std::vector<std::uint8_t> out(c.raw.size() + 1);
    std::vector<std::uint8_t> flags(c.raw.size() + 1);
    int n = posix::UnmarkLineErrors(&state, c.raw.data(), static_cast<int>(cut), out.data(),
                                    flags.data());
    n += posix::UnmarkLineErrors(&state, c.raw.data() + cut, static_cast<int>(c.raw.size() - cut),
                                 out.data() + n, flags.data() + n);
    out.resize(static_cast<std::size_t>(n));
    flags.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(out, c.bytes) << "cut at " << cut;
    EXPECT_EQ(flags, c.errors) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Marks, Unmark,
    ::testing::Values(
        UnmarkCase{"Plain", {0x10, 0x45, 0x03}, {0x10, 0x45, 0x03}, {0, 0, 0}},
        UnmarkCase{"DoubledFF", {0x01, 0xFF, 0xFF, 0x02}, {0x01, 0xFF, 0x02}, {0, 0, 0}},
        UnmarkCase{"ParityError", {0x10, 0xFF, 0x00, 0x45, 0x03}, {0x10, 0x45, 0x03}, {0, 1, 0}},
        UnmarkCase{"ErrorOnFF", {0xFF, 0x00, 0xFF}, {0xFF}, {1}},
        UnmarkCase{"Break", {0xFF, 0x00, 0x00, 0x07}, {0x00, 0x07}, {1, 0}},
        UnmarkCase{"TwoErrorsInARow", {0xFF, 0x00, 0x01, 0xFF, 0x00, 0x02}, {0x01, 0x02}, {1, 1}},
        // Not a mark the OS makes: both bytes are kept rather than one lost.
        UnmarkCase{"StrayFF", {0xFF, 0x41}, {0xFF, 0x41}, {0, 0}}),
    [](const ::testing::TestParamInfo<UnmarkCase>& p) { return std::string(p.param.name); });

}  // namespace
