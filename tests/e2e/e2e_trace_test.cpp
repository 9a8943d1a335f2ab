// The wire trace of a whole scan, over the in-process line to a receiver at 2400 Odd 8 1: the
// serial library's tap, the link's frame tap and the run's marks all land in one file, in the
// order they happened, with the settings in force on every line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/wire_trace.h"
#include "detector/detector.h"
#include "detector/receiver_port.h"
#include "link/packet_link.h"
#include "serial/serial.h"
#include "serial/serial_tap.h"
#include "sim/simulator.h"

using namespace tavrel::detector;
using namespace tavrel::serial;

namespace {

struct TraceLine {
  double seconds = 0;
  std::string event;
  std::string settings;
  std::string details;
};

std::vector<TraceLine> Parse(const std::string& text, std::vector<std::string>* comments) {
  std::vector<TraceLine> lines;
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    if (raw.rfind("#", 0) == 0) {
      comments->push_back(raw);
      continue;
    }
    std::istringstream fields(raw);
    TraceLine line;
    fields >> line.seconds >> line.event >> line.settings;
    std::getline(fields >> std::ws, line.details);
    lines.push_back(line);
  }
  return lines;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class TraceRun : public ::testing::Test {
 protected:
  void TearDown() override {
    SerialSetTap(kPort, nullptr);
    SerialCloseAll();
    if (simulator) simulator->Stop();
    std::filesystem::remove(path);
  }

  static constexpr PortNumber kPort = 1;
  LiveReceiverPort port;  // its link record carries the frame tap
  std::unique_ptr<tavrel::sim::Simulator> simulator;
  std::string path = (std::filesystem::temp_directory_path() /
                      ("tavrel-trace-" +
                       std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".txt"))
                         .string();
};

TEST_F(TraceRun, AScanThatFindsA2400Odd81ReceiverIsTracedByteForByte) {
  tavrel::sim::Options options;
  options.settings = {2400, tavrel::sim::Parity::Odd, 8, 1};
  std::string error;
  simulator = tavrel::sim::Simulator::StartInProcess(kPort, options, &error);
  ASSERT_TRUE(simulator) << error;

  tavrel::cli::WireTrace trace(path);
  ASSERT_TRUE(trace.ok()) << trace.error();
  trace.Header("detect", "COM1", "in-process line");
  SerialSetTap(kPort, &trace);
  port.ReceiverLink.FrameTap = &trace;
  tavrel::cli::TracingObserver observer(nullptr, trace);
  Outcome outcome;
  {
    Detector detector(port);
    RunRequest request;
    request.port = kPort;
    outcome = detector.Run(request, &observer);
  }
  SerialCloseAll();
  SerialSetTap(kPort, nullptr);
  port.ReceiverLink.FrameTap = nullptr;
  trace.End("detected", tavrel::cli::TraceSettings(outcome.found));
  ASSERT_TRUE(trace.Close()) << trace.error();

  ASSERT_EQ(outcome.kind, OutcomeKind::Detected);
  const LineSettings expected{4, 1, 0, 0};  // 2400 Odd 8 1
  EXPECT_EQ(tavrel::cli::TraceSettings(outcome.found), "2400-8O1");

  const std::string text = ReadAll(path);
  if (const char* copy = std::getenv("TAVREL_E2E_TRACE_COPY"); copy != nullptr) {
    std::ofstream(copy, std::ios::binary) << text;
  }
  // Small enough to mail: a scan to combination 27 writes some kilobytes.
  EXPECT_LT(text.size(), 1u << 20);

  std::vector<std::string> comments;
  const std::vector<TraceLine> lines = Parse(text, &comments);
  ASSERT_FALSE(comments.empty());
  EXPECT_NE(comments[0].find("# Tavrel wire trace, format 1: tavrel-cli detect on COM1"),
            std::string::npos)
      << comments[0];
  ASSERT_GT(lines.size(), 100u);

  // The port opens at the first combination's settings, before anything else happens.
  EXPECT_EQ(lines[0].event, "OPEN");
  EXPECT_EQ(lines[0].settings, "110-8N1");

  // Time never runs backwards; the combinations are marked in order, each the first time
  // once, with looks back at earlier ones of the same baud rate between them (where a reply
  // came spoiled, and at the one before the receiver's, which must not answer for the found
  // one to be named); the settings in force on every byte line are those of the combination
  // last marked, once the port has taken them.
  double last = 0;
  int combinations = 0;
  std::string marked;  // the settings of the combination being tried
  bool lineTaken = false;
  int probesAtFound = 0;
  int replyLines = 0;
  int framesOkAtFound = 0;
  int lookedBack = 0;
  for (const TraceLine& line : lines) {
    EXPECT_GE(line.seconds, last) << line.event << " " << line.details;
    last = line.seconds;
    if (line.event == "COMB") {
      const int number = std::stoi(line.details.substr(0, line.details.find(' ')));
      const std::string settings = line.details.substr(line.details.find(' ') + 1);
      if (number == combinations + 1) {
        ++combinations;
      } else {
        // Looks back stay at the rate of the combination last tried.
        EXPECT_LE(number, combinations) << line.details;
        EXPECT_EQ(settings.substr(0, settings.find('-')), marked.substr(0, marked.find('-')))
            << line.details;
        ++lookedBack;
      }
      marked = settings;
      lineTaken = false;
    } else if (line.event == "LINE") {
      EXPECT_EQ(line.settings, marked);
      lineTaken = true;
    } else if (line.event == "TX") {
      EXPECT_TRUE(lineTaken) << "a probe left before the port took " << marked;
      EXPECT_EQ(line.settings, marked);
      // Every probe is DLE 1F DLE ETX.
      EXPECT_EQ(line.details.find("10 1F 10 03"), 0u) << line.details;
      if (line.settings == "2400-8O1") ++probesAtFound;
    } else if (line.event == "RX" && line.settings == "2400-8O1") {
      // A reply to a probe sent at 2400 None 8 2 may come in after the switch, on a busy
      // machine, and read there with parity errors ('!'): the naming must not be fooled by it,
      // which the outcome shows. The replies that named the settings came in clean.
      if (line.details.find('!') == std::string::npos) ++replyLines;
    } else if (line.event == "FRAME" && line.settings == "2400-8O1") {
      if (line.details == "id 45 length 10 ok") ++framesOkAtFound;
    }
  }
  EXPECT_EQ(combinations, CombinationNumber(expected));
  EXPECT_GE(lookedBack, 1) << "2400 None 8 2 is asked again before 2400 Odd 8 1 is named";
  EXPECT_EQ(marked, "2400-8O1");
  // At most five probes of the scan there, then the one that confirms the first reply (and the
  // one after a look back); a second one should a reply be slow.
  EXPECT_GE(probesAtFound, 2);
  EXPECT_LE(probesAtFound, 9);
  // The replies: DLE 45, ten body bytes (some stuffed), DLE ETX; a line holds 16 bytes at most.
  // One to a probe of the scan, one to the probe that confirms it at least.
  EXPECT_GE(replyLines, 2);
  EXPECT_GE(framesOkAtFound, 2);

  // The reply's first bytes, as the receiver sent them. A read on a busy machine may take them
  // with bytes before them, or cut them across two lines: they are looked for in what came in.
  std::string received;
  for (const TraceLine& line : lines) {
    if (line.event == "RX" && line.settings == "2400-8O1") received += line.details + " ";
  }
  EXPECT_NE(received.find("10 45 "), std::string::npos) << received;

  // The ending: the last lines close the port and name the outcome.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].event, "CLOSE");
  EXPECT_EQ(lines.back().event, "END");
  EXPECT_EQ(lines.back().details, "detected 2400-8O1");
}

}  // namespace
