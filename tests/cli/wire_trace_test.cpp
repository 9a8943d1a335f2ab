// The wire trace's text, fed by hand: what each event writes, the line-error marks, long bursts
// split into lines, the size limit, and paths that cannot be written.
#include "cli/wire_trace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace tavrel::detector;

namespace {

// A file that cannot be opened yields no lines.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The line without its time column.
std::string Body(const std::string& line) { return line.substr(line.find_first_not_of(' ', 12)); }

// Each test writes to a temp file named after the test, so tests never share a file; TearDown
// deletes it.
class WireTraceTest : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove(path); }
  std::string path =
      (std::filesystem::temp_directory_path() /
       ("tavrel-wire-trace-test-" +
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".txt"))
          .string();
};

TEST_F(WireTraceTest, WritesOneEventALineWithTheSettingsInForce) {
  {
    tavrel::cli::WireTrace trace(path);
    ASSERT_TRUE(trace.ok()) << trace.error();
    // Settings here print as baud-data bits, parity letter, stop bits: {110, 0, 8, 1} gives
    // 110-8N1.
    trace.OnOpened(1, {110, 0, 8, 1});
    trace.MarkScanStarted();
    // These are table indices: baud 4 is 2400 and parity 1 is Odd, so 2400-8O1. Combination 27 is
    // 4*6 + 1*2 + 0 + 1. The settings column still shows 110-8N1 until OnLineSet.
    trace.MarkCombination({4, 1, 0, 0}, 27);
    trace.OnLineSet(1, {2400, 1, 8, 1});
    // Only the receive side is purged, so the line shows "rx".
    trace.OnPurged(1, true, false);
    const std::uint8_t probe[] = {0x10, 0x1F, 0x10, 0x03};
    trace.OnSent(1, probe, 4);
    const std::uint8_t reply[] = {0x10, 0x45, 0x00, 0xFF};
    // The flag on the third byte marks it "00!" in the RX line.
    const std::uint8_t errors[] = {0, 0, 1, 0};
    trace.OnReceived(1, reply, errors, 4);
    trace.OnFrame(0x45, nullptr, 10, false);
    trace.OnFrame(0x45, nullptr, 10, true);
    trace.MarkSetStep(SetStep::SendingSettings, {7, 2, 0, 0});
    trace.OnLost(1);
    trace.OnClosed(1);
    // END lines show "-" in the settings column.
    trace.End("port_lost", "");
    ASSERT_TRUE(trace.Close()) << trace.error();
  }
  std::vector<std::string> lines = Lines(path);
  std::vector<std::string> events;
  for (const std::string& line : lines) {
    // Lines starting with '#' are header and notice lines, not events.
    if (line.rfind("#", 0) != 0) events.push_back(Body(line));
  }
  const std::vector<std::string> expected = {
      "OPEN  110-8N1",
      "SCAN  110-8N1",
      "COMB  110-8N1   27 2400-8O1",
      "LINE  2400-8O1",
      "PURGE 2400-8O1  rx",
      "TX    2400-8O1  10 1F 10 03",
      "RX    2400-8O1  10 45 00! FF",
      "FRAME 2400-8O1  id 45 length 10 ok",
      "FRAME 2400-8O1  id 45 length 10 spoiled",
      "STEP  2400-8O1  sending 19200-8E1",
      "LOST  2400-8O1",
      "CLOSE 2400-8O1",
      "END   -         port_lost",
  };
  EXPECT_EQ(events, expected);
  // The time column: seconds with microseconds, right-aligned.
  ASSERT_FALSE(lines.empty());
  // Seconds fill four columns, then the dot, then six microsecond digits up to column 10, then a
  // space at column 11.
  EXPECT_EQ(lines.back()[11], ' ');
  EXPECT_EQ(lines.back()[4], '.');
}

TEST_F(WireTraceTest, ALongBurstIsSplitSixteenBytesToALine) {
  {
    tavrel::cli::WireTrace trace(path);
    trace.OnOpened(1, {38400, 2, 8, 2});
    // 40 bytes at 16 per line give lines of 16, 16 and 8. A nine-character setting like 38400-8E2
    // leaves a single space before the bytes.
    std::vector<std::uint8_t> flood(40, 0xAA);
    trace.OnReceived(1, flood.data(), nullptr, static_cast<int>(flood.size()));
  }
  std::vector<std::string> rx;
  for (const std::string& line : Lines(path)) {
    if (line.rfind("#", 0) != 0 && Body(line).rfind("RX", 0) == 0) rx.push_back(Body(line));
  }
  ASSERT_EQ(rx.size(), 3u);
  EXPECT_EQ(rx[0], "RX    38400-8E2 AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA");
  EXPECT_EQ(rx[2], "RX    38400-8E2 AA AA AA AA AA AA AA AA");
}

// At its limit the trace says so and takes nothing more, but for the END line: a trace cut
// short still says how the run ended.
TEST_F(WireTraceTest, StopsAtItsLimitAndSaysSoKeepingTheEndLine) {
  {
    // A 4096-byte limit against 16,000 sent bytes; the test allows 200 more bytes for the stop
    // notice and the END line.
    tavrel::cli::WireTrace trace(path, 4096);
    trace.OnOpened(1, {9600, 0, 8, 1});
    const std::uint8_t bytes[16] = {};
    for (int i = 0; i < 1000; ++i) trace.OnSent(1, bytes, 16);
    trace.OnClosed(1);
    trace.End("detected", "9600-8N1");
  }
  const auto size = std::filesystem::file_size(path);
  EXPECT_LE(size, 4096u + 200u);
  const std::vector<std::string> lines = Lines(path);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind("# The trace stops here", 0), 0u)
      << lines[lines.size() - 2];
  EXPECT_EQ(Body(lines.back()), "END   -         detected 9600-8N1");
}

// The header goes to the file at once, so a file that takes nothing (a full disk) is known
// before a run starts.
TEST_F(WireTraceTest, AFileThatCannotTakeTheHeaderIsKnownAtOnce) {
  // On /dev/full the open succeeds and every write fails with ENOSPC, so ok() is true until the
  // header is written.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  tavrel::cli::WireTrace trace("/dev/full");
  ASSERT_TRUE(trace.ok()) << trace.error();
  EXPECT_FALSE(trace.Header("detect", "COM3", "/dev/ttyUSB0"));
  EXPECT_EQ(trace.error(), std::strerror(ENOSPC));
  EXPECT_FALSE(trace.Close());
}

TEST_F(WireTraceTest, APathThatCannotBeWrittenSaysWhy) {
  // Construction fails here, and Close reports the failure again.
  tavrel::cli::WireTrace trace("/nonexistent-folder/trace.txt");
  EXPECT_FALSE(trace.ok());
  EXPECT_FALSE(trace.error().empty());
  EXPECT_FALSE(trace.Close());
}

// Four threads each send 500 three-byte bursts, so 2000 TX lines are expected.
TEST_F(WireTraceTest, TracesBytesFromManyThreadsWhole) {
  {
    tavrel::cli::WireTrace trace(path);
    trace.OnOpened(1, {9600, 0, 8, 1});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&trace, t] {
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(t), 0x10, 0x03};
        for (int i = 0; i < 500; ++i) trace.OnSent(1, bytes, 3);
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  int tx = 0;
  for (const std::string& line : Lines(path)) {
    if (line.rfind("#", 0) == 0) continue;
    const std::string body = Body(line);
    if (body.rfind("TX", 0) != 0) continue;
    ++tx;
    // Every line has the single-thread length, so two threads' bytes never share or split a line.
    EXPECT_EQ(body.size(), std::string("TX    9600-8N1  00 10 03").size()) << body;
  }
  EXPECT_EQ(tx, 2000);
}

}  // namespace
