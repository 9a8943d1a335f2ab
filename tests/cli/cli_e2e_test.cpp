// tavrel-cli as a user runs it, against the receiver simulator on a pseudo-terminal offered as
// "COM 3" in a private configuration folder, in real time. Checked from both ends: what the
// program prints and its exit status, and what reached the receiver.
//
// A pty carries no parity, so the simulator takes the PC's parity for its own: a receiver at
// 9600 baud and one stop bit answers the quick scan's first combination, and one at 110 baud the
// full scan's, which keeps most runs to a second or two.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

constexpr int kCom = 3;

tavrel::sim::LineSettings Line(int baud, Parity parity, int stop) {
  return {baud, parity, 8, stop};
}

class CliRun : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure() && simulator) {
      for (const tavrel::sim::Event& e : simulator->Events())
        std::fprintf(stderr, "%s\n", e.text.c_str());
    }
  }

  void StartReceiver(const tavrel::sim::Options& options) {
    std::string error;
    simulator = tavrel::sim::Simulator::StartOnPty(options, &error);
    ASSERT_TRUE(simulator) << error;
    ASSERT_TRUE(simulator->OfferAsCom(kCom, config.path(), &error)) << error;
  }

  void StartReceiverAt(int baud, int stop, tavrel::sim::Faults faults = {}) {
    tavrel::sim::Options options;
    options.settings = Line(baud, Parity::None, stop);
    options.faults = faults;
    StartReceiver(options);
  }

  static ChildSetup Setup(std::vector<std::string> args) {
    ChildSetup setup;
    setup.args = std::move(args);
    return setup;
  }

  test_support::TempConfigDir config;
  std::unique_ptr<tavrel::sim::Simulator> simulator;
};

// --- Detect, every way of naming the port. --------------------------------------------------

enum class Naming { PortNumber, PortName, Device, DeviceByLink, DeviceRelative };

struct NamingCase {
  const char* name;
  Naming naming;
};

class CliDetect : public CliRun, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(CliDetect, PrintsTheSettingsAndExits0) {
  ASSERT_NO_FATAL_FAILURE(StartReceiverAt(9600, 1));
  const std::string slave = simulator->DevicePath();
  ChildSetup setup = Setup({"detect"});
  switch (GetParam().naming) {
    case Naming::PortNumber:
      setup.args.insert(setup.args.end(), {"--port", "3"});
      break;
    case Naming::PortName:
      setup.args.insert(setup.args.end(), {"--port", "COM 3"});
      break;
    case Naming::Device:
      setup.args.insert(setup.args.end(), {"--device", slave});
      break;
    case Naming::DeviceByLink: {
      // As /dev/serial/by-id/... names an adapter: a link to the device.
      const std::string byId = config.path() + "/usb-Tavrel_Sim-if00-port0";
      ASSERT_EQ(symlink(slave.c_str(), byId.c_str()), 0);
      setup.args.insert(setup.args.end(), {"--device", byId});
      break;
    }
    case Naming::DeviceRelative:
      // Relative to the folder the program runs in.
      setup.cwd = "/dev";
      ASSERT_EQ(slave.rfind("/dev/", 0), 0u);
      setup.args.insert(setup.args.end(), {"--device", slave.substr(5)});
      break;
  }

  const ChildResult run = RunCli(setup);

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "9600 8 None 1\n");
  EXPECT_EQ(run.err, "");  // no terminal, no progress
  // The receiver's end: it was probed at its own settings, answered, and the port let go.
  ASSERT_GE(simulator->CountEvents(EventKind::ReplySent), 1u);
  for (const tavrel::sim::Event& reply : simulator->EventsOf(EventKind::ReplySent)) {
    EXPECT_EQ(reply.pc, Line(9600, Parity::None, 1));
  }
  EXPECT_TRUE(simulator->WaitForEvents(EventKind::PcClosed, 1, std::chrono::seconds(2)));
}

INSTANTIATE_TEST_SUITE_P(Ways, CliDetect,
                         ::testing::Values(NamingCase{"PortNumber", Naming::PortNumber},
                                           NamingCase{"PortName", Naming::PortName},
                                           NamingCase{"Device", Naming::Device},
                                           NamingCase{"DeviceByLink", Naming::DeviceByLink},
                                           NamingCase{"DeviceRelative", Naming::DeviceRelative}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- Set. -----------------------------------------------------------------------------------

TEST_F(CliRun, SetSwitchesTheReceiverAndConfirmsWithTheJsonShape) {
  ASSERT_NO_FATAL_FAILURE(StartReceiverAt(9600, 1));

  const ChildResult run = RunCli(Setup(
      {"set", "--port", "COM3", "--baud", "19200", "--parity", "even", "--stop", "1", "--json"}));

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(Lines(run.out).size(), 1u) << run.out;
  const JsonValue v = ParsedJson(run.out);
  EXPECT_EQ(v.keys, (std::vector<std::string>{"command", "outcome", "exit_status", "port", "device",
                                              "settings", "found", "chosen", "failure", "scan",
                                              "skipped", "seconds"}));
  EXPECT_EQ(v["command"].string, "set");
  EXPECT_EQ(v["outcome"].string, "set_confirmed");
  EXPECT_EQ(v["exit_status"].number, 0);
  EXPECT_EQ(v["port"].string, "COM3");
  EXPECT_EQ(v["device"].string, simulator->DevicePath());
  const auto expectSettings = [](const JsonValue& s, int baud, const char* parity) {
    EXPECT_EQ(s["baud"].number, baud);
    EXPECT_EQ(s["data"].number, 8);
    EXPECT_EQ(s["parity"].string, parity);
    EXPECT_EQ(s["stop"].number, 1);
  };
  expectSettings(v["settings"], 19200, "Even");
  expectSettings(v["found"], 9600, "None");
  expectSettings(v["chosen"], 19200, "Even");
  EXPECT_TRUE(v["failure"].IsNull());
  EXPECT_EQ(v["scan"].string, "quick");
  EXPECT_TRUE(v["skipped"].array.empty());
  EXPECT_EQ(v["seconds"].type, JsonValue::Type::Number);
  EXPECT_GT(v["seconds"].number, 0);

  // The receiver's end: switched once, to the chosen settings, and answered there.
  EXPECT_EQ(simulator->Settings(), Line(19200, Parity::Even, 1));
  EXPECT_EQ(simulator->CountEvents(EventKind::SettingsSwitched), 1u);
  const std::vector<tavrel::sim::Event> replies = simulator->EventsOf(EventKind::ReplySent);
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.back().pc.baudRate, 19200);
}

TEST_F(CliRun, SetThatTheReceiverIgnoresIsNotConfirmed) {
  tavrel::sim::Faults faults;
  faults.ignoreConfig = true;
  ASSERT_NO_FATAL_FAILURE(StartReceiverAt(9600, 1, faults));

  const ChildResult run =
      RunCli(Setup({"set", "--port", "3", "--baud", "19200", "--parity", "even", "--stop", "1"}));

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(
      run.err,
      "tavrel-cli: the receiver answered at 9600 8 None 1 and was sent 19200 8 Even 1, but it "
      "did not answer there.\n");
  EXPECT_EQ(simulator->CountEvents(EventKind::ConfigNotApplied), 1u);
  EXPECT_EQ(simulator->Settings(), Line(9600, Parity::None, 1));
}

// --- Not found. -----------------------------------------------------------------------------

TEST_F(CliRun, SilentReceiverIsNotFoundAfterTheWholeScan) {
  tavrel::sim::Faults faults;
  faults.reply = tavrel::sim::ReplyFault::Silent;
  ASSERT_NO_FATAL_FAILURE(StartReceiverAt(9600, 1, faults));

  const ChildResult run = RunCli(Setup({"detect", "--port", "3", "--json"}));

  EXPECT_EQ(run.status, 1);
  const JsonValue v = ParsedJson(run.out);
  EXPECT_EQ(v["outcome"].string, "not_found");
  EXPECT_EQ(v["exit_status"].number, 1);
  EXPECT_TRUE(v["settings"].IsNull());
  EXPECT_TRUE(v["found"].IsNull());
  EXPECT_EQ(run.err, "tavrel-cli: no receiver answered on COM 3 (" + simulator->DevicePath() +
                         ") at any of the 54 settings (quick scan: two probes each; --full tries "
                         "each combination five times).\n");
  EXPECT_EQ(v["scan"].string, "quick");
  // The quick scan went all the way: the receiver read probes at its own rate and the quick
  // order's last setting (110 baud, two stop bits) reached the wire.
  EXPECT_GE(simulator->CountEvents(EventKind::FrameSeen), 1u);
  EXPECT_EQ(simulator->CountEvents(EventKind::ReplySent), 0u);
  bool reachedLast = false;
  for (const tavrel::sim::Event& e : simulator->Events()) {
    reachedLast = reachedLast || (e.pc.baudRate == 110 && e.pc.stopBits == 2);
  }
  EXPECT_TRUE(reachedLast);
}

// --- The full scan, and the settings remembered between runs. ------------------------------

std::string ReadFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  std::string text;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

TEST_F(CliRun, TheNextQuickScanStartsWhereTheReceiverAnsweredLastAndForgetDropsIt) {
  ASSERT_NO_FATAL_FAILURE(StartReceiverAt(110, 1));
  const std::string remembered = config.path() + "/tavrel/remembered-settings";

  // The full scan: its first combination, 110 baud, is the receiver's.
  ChildResult run = RunCli(Setup({"detect", "--port", "3", "--full", "--json"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ParsedJson(run.out)["scan"].string, "full");
  EXPECT_NE(ReadFile(remembered).find("\n110 None 8 1 COM3\n"), std::string::npos)
      << ReadFile(remembered);
  ASSERT_TRUE(simulator->WaitForEvents(EventKind::PcClosed, 1, std::chrono::seconds(2)));

  // The quick scan tries 110 first now: nothing at any other rate reaches the receiver.
  const std::size_t before = simulator->Events().size();
  run = RunCli(Setup({"detect", "--port", "3", "--json"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const JsonValue v = ParsedJson(run.out);
  EXPECT_EQ(v["scan"].string, "quick");
  EXPECT_EQ(v["found"]["baud"].number, 110);
  const std::vector<tavrel::sim::Event> events = simulator->Events();
  int frames = 0;
  for (std::size_t i = before; i < events.size(); ++i) {
    const tavrel::sim::Event& e = events[i];
    if (e.kind != EventKind::FrameSeen && !(e.kind == EventKind::BytesGarbled && e.toReceiver))
      continue;
    ++frames;
    EXPECT_EQ(e.pc.baudRate, 110) << e.text;
  }
  EXPECT_GE(frames, 1);

  // --forget drops it, also when the run itself cannot open the port.
  test_support::LinkCom(config.path(), kCom, config.path() + "/no-such-tty");
  run = RunCli(Setup({"detect", "--port", "3", "--forget"}));
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(ReadFile(remembered).find("COM3"), std::string::npos) << ReadFile(remembered);
}

// A file of remembered settings that cannot be used costs a note, never the run.
TEST_F(CliRun, AGarbledFileOfRememberedSettingsIsANoteNotAFailure) {
  ASSERT_NO_FATAL_FAILURE(StartReceiverAt(9600, 1));
  const std::string remembered = config.path() + "/tavrel/remembered-settings";
  std::FILE* file = std::fopen(remembered.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("\x7f\x45LF garbage\n19200 Even 8 1\n", file);
  std::fclose(file);

  const ChildResult run = RunCli(Setup({"detect", "--port", "3"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "9600 8 None 1\n");
  EXPECT_EQ(run.err.rfind("tavrel-cli: note: " + remembered + ": 2 unreadable line(s) ignored", 0),
            0u)
      << run.err;
  EXPECT_NE(ReadFile(remembered).find("\n9600 None 8 1 COM3\n"), std::string::npos);
}

// --- The wire trace's file. -----------------------------------------------------------------

// A trace file that cannot take even its first lines (a full disk) is refused before anything
// is sent, with the system's words, as a path that cannot be made is.
TEST_F(CliRun, ATraceOnAFullDiskIsRefusedBeforeAnythingIsSent) {
  ASSERT_NO_FATAL_FAILURE(StartReceiverAt(9600, 1));

  const ChildResult run = RunCli(Setup({"detect", "--port", "3", "--trace", "/dev/full"}));

  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "tavrel-cli: --trace '/dev/full': cannot write it: No space left on device\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(simulator->CountEvents(EventKind::PcOpened), 0u);
  EXPECT_EQ(PcTraffic(*simulator), 0u);
}

// A trace that stops taking its lines during the run (here a pipe whose reader goes away once
// the header is read) ends the program with status 5 and says why: the answer is printed, but
// the trace asked for is not whole.
TEST_F(CliRun, ATraceThatFailsDuringTheRunExits5WithTheReason) {
  tavrel::sim::Faults silent;  // until the reader has gone, so that the run outlasts it
  silent.reply = tavrel::sim::ReplyFault::Silent;
  ASSERT_NO_FATAL_FAILURE(StartReceiverAt(110, 1, silent));
  const std::string fifo = config.path() + "/trace.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  CliChild child(Setup({"detect", "--port", "3", "--full", "--json", "--trace", fifo}));
  ASSERT_TRUE(child.Started()) << child.StartError();
  std::string header;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (header.find('\n') == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
    char buffer[256];
    const ssize_t n = read(reader, buffer, sizeof buffer);
    if (n > 0) header.append(buffer, static_cast<std::size_t>(n));
    if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(header.rfind("# Tavrel wire trace", 0), 0u) << header;
  close(reader);
  // The next lines meet a pipe without a reader; then the receiver answers.
  ASSERT_TRUE(simulator->WaitForEvents(EventKind::FrameSeen, 1, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  simulator->SetFaults({});
  const ChildResult run = child.Finish();

  EXPECT_EQ(run.killedBy, 0);
  EXPECT_EQ(run.status, 5) << run.err;
  const JsonValue v = ParsedJson(run.out);
  EXPECT_EQ(v["outcome"].string, "detected");
  EXPECT_EQ(v["exit_status"].number, 5);
  EXPECT_EQ(run.err, "tavrel-cli: --trace '" + fifo + "': writing it failed: Broken pipe\n");
}

// --- A port that cannot be opened. ----------------------------------------------------------

enum class Blocker { MissingLinkTarget, MissingDevice, BusyPort, BusyDevice };

struct OpenCase {
  const char* name;
  Blocker blocker;
  const char* kind;    // failure.kind in the JSON
  const char* reason;  // the OS's words, on standard error
};

class CliOpenFailure : public CliRun, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(CliOpenFailure, Exits3WithTheReasonOnStandardError) {
  const OpenCase& c = GetParam();
  const std::string missing = config.path() + "/no-such-tty";
  std::vector<std::string> args = {"detect", "--json"};
  std::string device;  // what the failure must name: the device, not a link to it
  int holder = -1;
  switch (c.blocker) {
    case Blocker::MissingLinkTarget:
      test_support::LinkCom(config.path(), kCom, missing);
      args.insert(args.end(), {"--port", "3"});
      device = missing;
      break;
    case Blocker::MissingDevice:
      args.insert(args.end(), {"--device", missing});
      device = missing;
      break;
    case Blocker::BusyPort:
    case Blocker::BusyDevice:
      // Another program holds the device, the way the serial library itself would.
      ASSERT_NO_FATAL_FAILURE(StartReceiverAt(110, 1));
      holder = open(simulator->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(holder, 0);
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
      args.insert(args.end(), {c.blocker == Blocker::BusyPort ? "--port" : "--device",
                               c.blocker == Blocker::BusyPort ? "3" : simulator->DevicePath()});
      device = simulator->DevicePath();
      break;
  }

  const ChildResult run = RunCli(Setup(args));
  if (holder >= 0) close(holder);

  EXPECT_EQ(run.status, 3);
  const JsonValue v = ParsedJson(run.out);
  EXPECT_EQ(v["outcome"].string, "open_failed");
  EXPECT_EQ(v["exit_status"].number, 3);
  EXPECT_EQ(v["failure"]["kind"].string, c.kind);
  EXPECT_EQ(v["failure"]["device"].string, device);
  EXPECT_EQ(run.err.rfind("tavrel-cli: cannot open ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(device + ": " + c.reason), std::string::npos) << run.err;
  if (simulator) {
    // Nothing was sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(PcTraffic(*simulator), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliOpenFailure,
                         ::testing::Values(OpenCase{"MissingLinkTarget", Blocker::MissingLinkTarget,
                                                    "not_found", "No such file or directory"},
                                           OpenCase{"MissingDevice", Blocker::MissingDevice,
                                                    "not_found", "No such file or directory"},
                                           OpenCase{"BusyPort", Blocker::BusyPort, "busy",
                                                    "The device is in use by another program"},
                                           OpenCase{"BusyDevice", Blocker::BusyDevice, "busy",
                                                    "The device is in use by another program"}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- Lost during the run. -------------------------------------------------------------------

TEST_F(CliRun, FarEndHangingUpMidScanExits4) {
  // At 9600 baud the receiver is far from the full scan's first combinations; it hangs up while
  // the scan is still at 110 baud.
  tavrel::sim::Faults faults;
  faults.hangUpAfter = std::chrono::milliseconds(1500);
  ASSERT_NO_FATAL_FAILURE(StartReceiverAt(9600, 1, faults));

  const ChildResult run = RunCli(Setup({"detect", "--port", "3", "--full", "--json"}));

  EXPECT_EQ(run.status, 4);
  const JsonValue v = ParsedJson(run.out);
  EXPECT_EQ(v["outcome"].string, "port_lost");
  EXPECT_EQ(v["failure"]["kind"].string, "gone");
  EXPECT_EQ(run.err.rfind("tavrel-cli: COM 3 was lost during the run: ", 0), 0u) << run.err;
  EXPECT_TRUE(simulator->HungUp());
  EXPECT_EQ(simulator->CountEvents(EventKind::ReplySent), 0u);
}

// --- Ctrl+C. --------------------------------------------------------------------------------

// The goal is a stop within 0.2 s; the check allows 1 s, five times that, for a loaded machine
// (and sanitizer builds). A run that went on to the end of its round at 110 baud would take
// over a second more.
constexpr auto kStopAllowance = std::chrono::milliseconds(1000);

class CliInterrupt : public CliRun {
 protected:
  // A silent receiver at 110 baud, under the full scan: the first round's probes take 1.8 s to
  // leave, so when the first of them has arrived the others are still on their way, and the
  // next combination (two stop bits) is seconds off.
  void SetUp() override {
    CliRun::SetUp();
    tavrel::sim::Faults faults;
    faults.reply = tavrel::sim::ReplyFault::Silent;
    ASSERT_NO_FATAL_FAILURE(StartReceiverAt(110, 1, faults));
  }

  // Runs detect, interrupts it once the receiver has seen its first probe, and checks how it
  // ended: by itself, soon, with status 130, saying so, the port closed.
  void InterruptMidRound() {
    CliChild child(Setup({"detect", "--port", "3", "--full"}));
    ASSERT_TRUE(child.Started()) << child.StartError();
    ASSERT_TRUE(simulator->WaitForEvents(EventKind::FrameSeen, 1, std::chrono::seconds(10)));
    const auto interrupted = std::chrono::steady_clock::now();
    ASSERT_TRUE(child.Signal(SIGINT));
    const ChildResult run = child.Finish();

    EXPECT_EQ(run.killedBy, 0) << "the signal ended the program instead of stopping the run";
    EXPECT_EQ(run.status, 130);
    EXPECT_LT(run.ended - interrupted, kStopAllowance);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tavrel-cli: interrupted; the port is closed and nothing more was sent.\n");
    EXPECT_TRUE(simulator->WaitForEvents(EventKind::PcClosed, 1, std::chrono::seconds(2)));
  }
};

TEST_F(CliInterrupt, CtrlCStopsTheRunAtOnceAndClosesThePort) {
  ASSERT_NO_FATAL_FAILURE(InterruptMidRound());
  // The run went no further: what reached the receiver, now and for the time the next
  // combination would have taken to begin, is the first combination's probes only.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  std::size_t frames = 0;
  for (const tavrel::sim::Event& e : simulator->Events()) {
    if (e.kind != EventKind::FrameSeen && e.kind != EventKind::BytesGarbled) continue;
    frames += e.kind == EventKind::FrameSeen ? 1 : 0;
    EXPECT_EQ(e.pc, Line(110, Parity::None, 1)) << e.text;
  }
  EXPECT_LE(frames, 5u);
}

// Stricter: nothing that was still queued reaches the receiver. (The serial library hands its
// bytes to the pty at once; the simulator drops what the PC's output purge leaves in the pty,
// as a UART's driver drops its queue.)
TEST_F(CliInterrupt, CtrlCLeavesNothingQueuedForTheReceiver) {
  ASSERT_NO_FATAL_FAILURE(InterruptMidRound());
  // A character already on the wire may still land (0.1 s at 110 baud); after that, nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::size_t atStop = PcTraffic(*simulator);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(PcTraffic(*simulator), atStop);
}

// --- Progress. ------------------------------------------------------------------------------

class CliProgressOnTerminal : public CliRun, public ::testing::WithParamInterface<bool> {};

TEST_P(CliProgressOnTerminal, ShownOnATerminalUnlessQuiet) {
  const bool quiet = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartReceiverAt(9600, 1));
  ChildSetup setup = Setup({"detect", "--port", "3"});
  if (quiet) setup.args.push_back("--quiet");
  setup.stderrOnTerminal = true;

  const ChildResult run = RunCli(setup);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "9600 8 None 1\n");
  if (quiet) {
    EXPECT_EQ(run.err, "");
    return;
  }
  // One line redrawn in place: the combination, the bar, the bound; then cleared.
  EXPECT_EQ(run.err.rfind("\rTrying 9600 8 None 1   1/54 [....................] at most ", 0), 0u)
      << run.err;
  EXPECT_NE(run.err.find(" left"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\n'), std::string::npos) << run.err;
  ASSERT_GE(run.err.size(), 2u);
  const std::string last = run.err.substr(run.err.rfind('\r', run.err.size() - 2));
  EXPECT_EQ(last.find_first_not_of(" \r"), std::string::npos) << "not cleared: " << run.err;
}

INSTANTIATE_TEST_SUITE_P(Modes, CliProgressOnTerminal, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Quiet" : "Shown"; });

}  // namespace
}  // namespace cli_test
