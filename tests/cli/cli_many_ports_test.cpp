// tavrel-cli on several ports at once, as a user runs it: a receiver simulator on a
// pseudo-terminal per port, offered as COM n in a private configuration folder, in real time.
// Checked from both ends: what the program prints and its exit status, and what each receiver
// saw. The runs go side by side, so a test costs the time of its slowest port: receivers at
// 110 baud answer the scan's first combination, and only a silent port takes a whole scan.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli_child.h"
#include "cli_receiver_support.h"
#include "json_reader.h"
#include "sim/simulator.h"
#include "tests/support/temp_config_dir.h"

namespace cli_test {
namespace {

using tavrel::sim::EventKind;
using tavrel::sim::Parity;

tavrel::sim::LineSettings Line(int baud, Parity parity, int stop) {
  return {baud, parity, 8, stop};
}

class CliManyPorts : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!HasFailure()) return;
    for (const auto& [com, simulator] : receivers) {
      std::fprintf(stderr, "--- COM%d\n", com);
      for (const tavrel::sim::Event& e : simulator->Events())
        std::fprintf(stderr, "%s\n", e.text.c_str());
    }
  }

  tavrel::sim::Simulator& StartReceiver(int com, const tavrel::sim::Options& options) {
    std::string error;
    std::unique_ptr<tavrel::sim::Simulator> simulator =
        tavrel::sim::Simulator::StartOnPty(options, &error);
    EXPECT_TRUE(simulator) << error;
    if (!simulator) throw std::runtime_error(error);
    EXPECT_TRUE(simulator->OfferAsCom(com, config.path(), &error)) << error;
    receivers.emplace_back(com, std::move(simulator));
    return *receivers.back().second;
  }

  tavrel::sim::Simulator& StartReceiverAt(int com, int baud, tavrel::sim::Faults faults = {}) {
    tavrel::sim::Options options;
    options.settings = Line(baud, Parity::None, 1);
    options.faults = faults;
    return StartReceiver(com, options);
  }

  // COM n leads to a device that is not there.
  void Missing(int com) {
    test_support::LinkCom(config.path(), com, config.path() + "/no-such-tty" + std::to_string(com));
  }

  static ChildSetup Setup(std::vector<std::string> args) {
    ChildSetup setup;
    setup.args = std::move(args);
    return setup;
  }

  test_support::TempConfigDir config;
  std::vector<std::pair<int, std::unique_ptr<tavrel::sim::Simulator>>> receivers;
};

// --- Mixed outcomes: one found, one silent, one missing, one lost mid-scan. ------------------

TEST_F(CliManyPorts, MixedOutcomesGiveOneReportEachAndTheLargestExitStatus) {
  // The same four kinds twice, COM 3-6 for the text output and COM 7-10 for JSON, so that both
  // runs go at once and the test takes one silent scan's time.
  tavrel::sim::Faults silent;
  silent.reply = tavrel::sim::ReplyFault::Silent;
  tavrel::sim::Faults hangUp;  // while the scan is still at 110 baud, far from 9600
  hangUp.hangUpAfter = std::chrono::milliseconds(2500);
  struct Set {
    tavrel::sim::Simulator* found;
    tavrel::sim::Simulator* silent;
    tavrel::sim::Simulator* lost;
  } sets[2];
  for (int s = 0; s < 2; ++s) {
    const int first = 3 + 4 * s;
    sets[s].found = &StartReceiverAt(first, 110);
    sets[s].silent = &StartReceiverAt(first + 1, 110, silent);
    Missing(first + 2);
    sets[s].lost = &StartReceiverAt(first + 3, 9600, hangUp);
  }

  // The full scan, whose 110-baud start keeps the lost receiver's 9600 far off.
  CliChild textRun(Setup({"detect", "--port", "COM3-COM6", "--full"}));
  CliChild jsonRun(Setup({"detect", "--port", "7-10", "--json", "--full"}));
  ASSERT_TRUE(textRun.Started()) << textRun.StartError();
  ASSERT_TRUE(jsonRun.Started()) << jsonRun.StartError();
  const ChildResult text = textRun.Finish();
  const ChildResult json = jsonRun.Finish();

  EXPECT_EQ(text.status, 4) << text.err;
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), 4u) << text.out;
  EXPECT_EQ(lines[0], "COM3: 110 8 None 1");
  EXPECT_EQ(lines[1], "COM4: no receiver answered at any of the 54 settings");
  EXPECT_EQ(
      lines[2].rfind(
          "COM5: cannot open: " + config.path() + "/no-such-tty5: No such file or directory", 0),
      0u)
      << lines[2];
  EXPECT_EQ(lines[3].rfind("COM6: lost during the run: ", 0), 0u) << lines[3];
  EXPECT_EQ(text.err, "");  // no terminal, no progress; the reports are the lines

  EXPECT_EQ(json.status, 4) << json.err;
  ASSERT_EQ(Lines(json.out).size(), 1u) << json.out;
  const JsonValue v = ParsedJson(json.out);
  ASSERT_EQ(v.type, JsonValue::Type::Array);
  ASSERT_EQ(v.array.size(), 4u);
  const struct {
    const char* port;
    const char* outcome;
    int status;
  } expected[] = {{"COM7", "detected", 0},
                  {"COM8", "not_found", 1},
                  {"COM9", "open_failed", 3},
                  {"COM10", "port_lost", 4}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(v.array[i]["command"].string, "detect");
    EXPECT_EQ(v.array[i]["port"].string, expected[i].port);
    EXPECT_EQ(v.array[i]["outcome"].string, expected[i].outcome);
    EXPECT_EQ(v.array[i]["exit_status"].number, expected[i].status);
  }
  EXPECT_EQ(v.array[0]["settings"]["baud"].number, 110);
  EXPECT_EQ(v.array[2]["failure"]["kind"].string, "not_found");
  EXPECT_EQ(v.array[3]["failure"]["kind"].string, "gone");
  EXPECT_EQ(json.err, "");

  // The receivers' ends: each was run on its own line to its own end.
  for (const Set& set : sets) {
    EXPECT_GE(set.found->CountEvents(EventKind::ReplySent), 1u);
    EXPECT_TRUE(set.found->WaitForEvents(EventKind::PcClosed, 1, std::chrono::seconds(2)));
    EXPECT_EQ(set.silent->CountEvents(EventKind::ReplySent), 0u);
    bool reachedLast = false;
    for (const tavrel::sim::Event& e : set.silent->Events()) {
      reachedLast = reachedLast || (e.pc.baudRate == 38400 && e.pc.stopBits == 2);
    }
    EXPECT_TRUE(reachedLast) << "the silent port's scan went all the way";
    EXPECT_TRUE(set.lost->HungUp());
    EXPECT_EQ(set.lost->CountEvents(EventKind::ReplySent), 0u);
  }
}

// --- Set on four ports. ----------------------------------------------------------------------

TEST_F(CliManyPorts, SetOfFourPortsConfirmsEach) {
  std::vector<tavrel::sim::Simulator*> four;
  for (int com = 3; com <= 6; ++com) four.push_back(&StartReceiverAt(com, 110));

  const ChildResult run = RunCli(Setup(
      {"set", "--port", "3-6", "--baud", "19200", "--parity", "even", "--stop", "1", "--full"}));

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "COM3: 19200 8 Even 1 (set from 110 8 None 1)\n"
            "COM4: 19200 8 Even 1 (set from 110 8 None 1)\n"
            "COM5: 19200 8 Even 1 (set from 110 8 None 1)\n"
            "COM6: 19200 8 Even 1 (set from 110 8 None 1)\n");
  EXPECT_EQ(run.err, "");
  // Each receiver's end: switched once, to the chosen settings, and answered there.
  for (tavrel::sim::Simulator* receiver : four) {
    EXPECT_EQ(receiver->Settings(), Line(19200, Parity::Even, 1));
    EXPECT_EQ(receiver->CountEvents(EventKind::SettingsSwitched), 1u);
    const std::vector<tavrel::sim::Event> replies = receiver->EventsOf(EventKind::ReplySent);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back().pc.baudRate, 19200);
  }
}

// --- Ctrl+C. ---------------------------------------------------------------------------------

TEST_F(CliManyPorts, CtrlCStopsEveryRunAndAPortNotYetStartedIsNeverOpened) {
  // Three silent receivers at 110 baud; with --jobs 2 the third waits for a free run.
  tavrel::sim::Faults silent;
  silent.reply = tavrel::sim::ReplyFault::Silent;
  tavrel::sim::Simulator& first = StartReceiverAt(3, 110, silent);
  tavrel::sim::Simulator& second = StartReceiverAt(4, 110, silent);
  tavrel::sim::Simulator& waiting = StartReceiverAt(5, 110, silent);

  CliChild child(Setup({"detect", "--port", "3-5", "--jobs", "2", "--full"}));
  ASSERT_TRUE(child.Started()) << child.StartError();
  ASSERT_TRUE(first.WaitForEvents(EventKind::FrameSeen, 1, std::chrono::seconds(10)));
  ASSERT_TRUE(second.WaitForEvents(EventKind::FrameSeen, 1, std::chrono::seconds(10)));
  EXPECT_EQ(PcTraffic(waiting), 0u) << "--jobs 2 ran a third port at once";
  const auto interrupted = std::chrono::steady_clock::now();
  ASSERT_TRUE(child.Signal(SIGINT));
  const ChildResult run = child.Finish();

  EXPECT_EQ(run.killedBy, 0) << "the signal ended the program instead of stopping the runs";
  EXPECT_EQ(run.status, 130);
  // As for one port: well under the second a 110-baud round would still take.
  EXPECT_LT(run.ended - interrupted, std::chrono::milliseconds(1000));
  EXPECT_EQ(run.out, "COM3: interrupted\nCOM4: interrupted\nCOM5: interrupted\n");
  EXPECT_EQ(run.err, "tavrel-cli: interrupted; every port is closed and nothing more was sent.\n");
  EXPECT_TRUE(first.WaitForEvents(EventKind::PcClosed, 1, std::chrono::seconds(2)));
  EXPECT_TRUE(second.WaitForEvents(EventKind::PcClosed, 1, std::chrono::seconds(2)));
  // The runs went no further, and the waiting port was never started. The runs were at the
  // scan's first combination when the frames were seen; over a pty a simulator running late on
  // a busy machine may count a frame's last bytes under the next one (the PC may have moved on to
  // it before the signal), but never further.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (tavrel::sim::Simulator* receiver : {&first, &second}) {
    for (const tavrel::sim::Event& e : receiver->Events()) {
      if (e.kind == EventKind::FrameSeen) {
        EXPECT_TRUE(e.pc == Line(110, Parity::None, 1) || e.pc == Line(110, Parity::None, 2))
            << e.text;
      }
    }
  }
  EXPECT_EQ(waiting.CountEvents(EventKind::PcOpened), 0u);
  EXPECT_EQ(PcTraffic(waiting), 0u);
}

// --- --all, with the progress of each port on a terminal. -------------------------------------

TEST_F(CliManyPorts, AllRunsEveryPresentPortWithALineOfProgressEach) {
  // Every other COM n leads nowhere, so that the machine's own /dev/ttyS devices stay out.
  for (int com = 1; com <= 20; ++com) {
    if (com != 3 && com != 4) Missing(com);
  }
  tavrel::sim::Simulator& three = StartReceiverAt(3, 110);
  tavrel::sim::Simulator& four = StartReceiverAt(4, 110);
  ChildSetup setup = Setup({"detect", "--all", "--full"});
  setup.stderrOnTerminal = true;

  const ChildResult run = RunCli(setup);

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "COM3: 110 8 None 1\nCOM4: 110 8 None 1\n");
  EXPECT_GE(three.CountEvents(EventKind::ReplySent), 1u);
  EXPECT_GE(four.CountEvents(EventKind::ReplySent), 1u);
  // Two lines, drawn and then redrawn in place (the cursor back up over both), and wiped at the
  // end so that the reports start where the lines began.
  EXPECT_EQ(run.err.rfind("\rCOM3: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("\n\rCOM4: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\x1b[2A\rCOM3: "), std::string::npos) << run.err;
  const std::string wipe = "\x1b[2A\r\x1b[J";
  ASSERT_GE(run.err.size(), wipe.size());
  EXPECT_EQ(run.err.substr(run.err.size() - wipe.size()), wipe) << run.err;
}

// What a terminal shows after the given output: each row's text, as far as the cursor moves
// of the progress lines go (carriage return, line feed, cursor up, erase to the end of the line
// or of the screen).
std::vector<std::string> Screen(const std::string& output) {
  std::vector<std::string> rows(1);
  std::size_t row = 0, column = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      if (++row == rows.size()) rows.emplace_back();
    } else if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < output.size() && std::isdigit(static_cast<unsigned char>(output[end]))) ++end;
      if (end == output.size()) break;
      const int count = end > i + 2 ? std::stoi(output.substr(i + 2, end - i - 2)) : 1;
      switch (output[end]) {
        case 'A':
          row -= std::min<std::size_t>(row, static_cast<std::size_t>(count));
          break;
        case 'K':
          if (rows[row].size() > column) rows[row].resize(column);
          break;
        case 'J':
          if (rows[row].size() > column) rows[row].resize(column);
          rows.resize(row + 1);
          break;
      }
      i = end;
    } else {
      if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
      rows[row][column++] = c;
    }
  }
  while (!rows.empty() && rows.back().find_first_not_of(' ') == std::string::npos) rows.pop_back();
  return rows;
}

// Notes written while the runs go (here: the settings found cannot be remembered, since a
// folder has taken the file's place) are printed above the progress lines: the redraws never
// wipe them, and once the runs end the lines are gone, with nothing stale left above the notes.
TEST_F(CliManyPorts, NotesDuringTheRunsStayOnTheTerminalAboveTheProgress) {
  const std::string remembered = config.path() + "/tavrel/remembered-settings";
  std::filesystem::create_directories(remembered);
  // The quick scan finds COM 3's receiver at once, COM 4's after the three faster rates.
  StartReceiverAt(3, 9600);
  StartReceiverAt(4, 4800);
  ChildSetup setup = Setup({"detect", "--port", "3-4"});
  setup.stderrOnTerminal = true;

  const ChildResult run = RunCli(setup);

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "COM3: 9600 8 None 1\nCOM4: 4800 8 None 1\n");
  const std::string why =
      remembered + ": a folder, not a file; nothing is remembered while it is there";
  const std::vector<std::string> expected = {
      // Once, though each port's plan met it.
      "tavrel-cli: note: " + why,
      "tavrel-cli: note: COM3: the settings found could not be remembered: " + why,
      "tavrel-cli: note: COM4: the settings found could not be remembered: " + why};
  EXPECT_EQ(Screen(run.err), expected) << run.err;
  // And the lines were drawn meanwhile, redrawn in place.
  EXPECT_NE(run.err.find("COM4: Trying "), std::string::npos) << run.err;
}

TEST_F(CliManyPorts, AllWithNoPortPresentSaysSo) {
  for (int com = 1; com <= 20; ++com) Missing(com);

  const ChildResult run = RunCli(Setup({"detect", "--all", "--json"}));

  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "[]\n");
  EXPECT_EQ(run.err,
            "tavrel-cli: --all found no port whose device is present ('tavrel-cli ports' lists "
            "them).\n");
}

}  // namespace
}  // namespace cli_test
