// The simulator on a real pseudo-terminal, reached as "COM7" through the serial library's
// POSIX layer and the real packet link; and the tavrel-sim program.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/packet_link.h"
#include "link/port_config.h"
#include "serial/serial.h"
#include "sim/simulator.h"
#include "sim_test_support.h"
#include "tests/support/temp_config_dir.h"

using namespace tavrel::link;
using namespace tavrel::serial;

// Handed to posix_spawn in Spawn, so the simulator program runs with this test's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using simtest::ReceiverLink;
using tavrel::sim::EventKind;
using tavrel::sim::LineSettings;
using tavrel::sim::Parity;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The same port seen two ways: the simulator is offered as COM7 and the serial library opens port
// number 7, so the two values must stay equal.
constexpr int kCom = 7;
constexpr PortNumber kPort = 7;

// Each test calls Start once and only then talks to port 7; TearDown closes every port the library
// holds before it stops the simulator.
class Pty : public ::testing::Test {
 protected:
  // A failed ASSERT here returns only from Start, not from the calling test, so the test body
  // still runs after it.
  void Start(const tavrel::sim::Options& options) {
    std::string error;
    // On failure this returns null and fills error, which is streamed into the assertion message.
    simulator_ = tavrel::sim::Simulator::StartOnPty(options, &error);
    ASSERT_NE(simulator_, nullptr) << error;
    // Creates the com7 link under config_'s tavrel/ports directory, as PtyOffer checks for com3.
    ASSERT_TRUE(simulator_->OfferAsCom(kCom, config_.path(), &error)) << error;
  }
  void TearDown() override {
    SerialCloseAll();
    if (simulator_) simulator_->Stop();
  }

  // A fresh directory per test, so the links from different tests never meet.
  test_support::TempConfigDir config_;
  std::unique_ptr<tavrel::sim::Simulator> simulator_;
};

// A UART's driver drops what it has not yet sent when its output is purged; a pty keeps it
// for the master to read, so the simulator must drop it itself.
TEST_F(Pty, BytesThePcPurgesBeforeTheyGoOnTheWireNeverArrive) {
  tavrel::sim::Options options = simtest::At({300, Parity::None, 8, 1});
  // The count below adds up BytesPassed events as well as garbled ones, so clean bursts must be
  // recorded too.
  options.logCleanBursts = true;
  Start(options);
  // 300 baud, parity 0, 8 data bits and 1 stop bit, the same as the simulator: at 10 bits a
  // character, each 0x55 takes about 33 ms.
  ASSERT_TRUE(SerialOpen(kPort, kPortBuffered, 4096, 300, 0, 8, 1));
  std::this_thread::sleep_for(600ms);  // past the I/O thread's start delay
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(SerialPutByte(kPort, 0x55));
  SerialFlushTx(kPort);
  std::this_thread::sleep_for(150ms);  // a few characters are on their way (33 ms each)
  ASSERT_TRUE(SerialPurgeTx(kPort));
  std::this_thread::sleep_for(1500ms);  // the whole 30 would have taken a second

  // Only bursts going toward the receiver count; the simulator's own replies would travel the
  // other way.
  std::size_t arrived = 0;
  for (const tavrel::sim::Event& e : simulator_->Events()) {
    const bool burst = e.kind == EventKind::BytesPassed || e.kind == EventKind::BytesGarbled;
    if (burst && e.toReceiver) arrived += e.bytes.size();
  }
  // At 33 ms a character, about four or five are out in the 150 ms before the purge; the bounds 1
  // and 10 leave room for scheduling delays, while all 30 would mean the purge was ignored.
  EXPECT_GE(arrived, 1u) << "what had gone before the purge";
  EXPECT_LE(arrived, 10u);
}

class PtyProbe : public Pty, public ::testing::WithParamInterface<LineSettings> {};

TEST_P(PtyProbe, AtTheReceiversSettingsSetsReceiverFound) {
  const LineSettings s = GetParam();
  Start(simtest::At(s));
  simtest::FoundFlag flag;
  ASSERT_TRUE(simtest::OpenLink(kPort, s));
  // Sends probe frames until the flag is set or five seconds pass.
  EXPECT_TRUE(simtest::ProbeUntilFound(flag, 5s));
  const auto frames = simulator_->EventsOf(EventKind::FrameSeen);
  ASSERT_FALSE(frames.empty());
  // The first frame the simulator saw is the probe itself.
  EXPECT_EQ(frames[0].packetId, 0x1F);
  // Baud rate and stop bits come from the pty; parity and data bits are assumed equal.
  EXPECT_EQ(frames[0].pc, s);
  EXPECT_EQ(frames[0].receiver, s);
  // Assumed once for the single open, not once per frame.
  EXPECT_EQ(simulator_->CountEvents(EventKind::PcSettingsAssumed), 1u);
  EXPECT_EQ(simulator_->CountEvents(EventKind::PcOpened), 1u);
}

INSTANTIATE_TEST_SUITE_P(Settings, PtyProbe,
                         ::testing::Values(LineSettings{9600, Parity::None, 8, 1},
                                           LineSettings{38400, Parity::Even, 8, 2},
                                           LineSettings{300, Parity::None, 8, 2}),
                         [](const auto& param_info) { return simtest::Name(param_info.param); });

struct FaultCase {
  const char* name;
  tavrel::sim::ReplyFault reply;
};

class PtyFault : public Pty, public ::testing::WithParamInterface<FaultCase> {};

// The simulator answers, but with a reply spoiled as the parameter says, so the link must not
// accept it.
TEST_P(PtyFault, BadReplyLeavesReceiverFoundClear) {
  tavrel::sim::Options options = simtest::At({9600, Parity::None, 8, 1});
  options.faults.reply = GetParam().reply;
  Start(options);
  simtest::FoundFlag flag;
  ASSERT_TRUE(simtest::OpenLink(kPort, options.settings));
  // Until the receiver has answered twice, then a while longer for the answers to be polled.
  simtest::ProbeUntilEvents(*simulator_, EventKind::ReplySent, 2, 10s);
  simtest::PollFor(500ms);
  EXPECT_GE(simulator_->CountEvents(EventKind::ReplySent), 2u);
  EXPECT_FALSE(flag.Set());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PtyFault,
    ::testing::Values(FaultCase{"WrongId", tavrel::sim::ReplyFault::WrongId},
                      FaultCase{"NineBytes", tavrel::sim::ReplyFault::ShortBody},
                      FaultCase{"ElevenBytes", tavrel::sim::ReplyFault::LongBody}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The PC sends at a quarter of the receiver's rate, so its bytes reach the receiver garbled and
// nothing is answered.
TEST_F(Pty, WrongBaudRateGetsNoAnswer) {
  Start(simtest::At({9600, Parity::None, 8, 1}));
  simtest::FoundFlag flag;
  ASSERT_TRUE(simtest::OpenLink(kPort, {2400, Parity::None, 8, 1}));
  EXPECT_FALSE(simtest::ProbeUntilFound(flag, 1500ms));
  // Garbled bytes are logged after the probes have gone out, so this waits beyond the probing.
  ASSERT_TRUE(simulator_->WaitForEvents(EventKind::BytesGarbled, 1, 5s));
  const auto garbled = simulator_->EventsOf(EventKind::BytesGarbled);
  EXPECT_TRUE(garbled[0].toReceiver);
  EXPECT_EQ(garbled[0].pc.baudRate, 2400);  // read off the pty
  EXPECT_EQ(simulator_->CountEvents(EventKind::ReplySent), 0u);
}

TEST_F(Pty, ConfigurationPacketSwitchesTheReceiver) {
  Start(simtest::At({9600, Parity::None, 8, 1}));
  simtest::FoundFlag flag;
  ASSERT_TRUE(simtest::OpenLink(kPort, {9600, Parity::None, 8, 1}));
  // Sent at the old settings; the simulator switches only once it has read this packet.
  const PortConfigRequest request{0xFF, 8, 3, 0, 1, 2, 2};  // 19200 baud, 8 bits, none, 2 stop
  SendPortConfig(&request, &ReceiverLink);
  ASSERT_TRUE(simulator_->WaitForEvents(EventKind::SettingsSwitched, 1, 5s));
  const LineSettings next{19200, Parity::None, 8, 2};
  // The receiver has switched, but the PC still runs at 9600 until the next line.
  EXPECT_EQ(simulator_->Settings(), next);
  ASSERT_TRUE(SerialConfigure(kPort, kPortBuffered, 4096, 19200, 0, 8, 2));
  // The probe succeeds only if both ends now agree at 19200 with two stop bits.
  EXPECT_TRUE(simtest::ProbeUntilFound(flag, 5s));
  const auto frames = simulator_->EventsOf(EventKind::FrameSeen);
  ASSERT_GE(frames.size(), 2u);
  // The last frame is the probe sent after SerialConfigure, so its settings show the PC's new
  // ones.
  EXPECT_EQ(frames.back().pc, next);  // the PC's new rate and stop bits, seen through the pty
}

TEST_F(Pty, PcClosingAndReopeningIsSeen) {
  Start(simtest::At({9600, Parity::None, 8, 1}));
  ASSERT_TRUE(simtest::OpenLink(kPort, {9600, Parity::None, 8, 1}));
  ASSERT_TRUE(simulator_->WaitForEvents(EventKind::PcOpened, 1, 5s));
  ASSERT_TRUE(SerialClose(kPort));
  ASSERT_TRUE(simulator_->WaitForEvents(EventKind::PcClosed, 1, 5s));
  simtest::FoundFlag flag;
  ASSERT_TRUE(simtest::OpenLink(kPort, {9600, Parity::None, 8, 1}));
  // The count is cumulative, so 2 means the second open.
  ASSERT_TRUE(simulator_->WaitForEvents(EventKind::PcOpened, 2, 5s));
  EXPECT_TRUE(simtest::ProbeUntilFound(flag, 5s));
}

TEST_F(Pty, HangUpTakesTheDeviceAway) {
  tavrel::sim::Options options = simtest::At({9600, Parity::None, 8, 1});
  // The simulator hangs up on its own 800 ms after it starts.
  options.faults.hangUpAfter = 800ms;
  Start(options);
  simtest::FoundFlag flag;
  ASSERT_TRUE(simtest::OpenLink(kPort, options.settings));
  ASSERT_TRUE(simulator_->WaitForEvents(EventKind::HungUp, 1, 5s));
  EXPECT_TRUE(simulator_->HungUp());
  EXPECT_FALSE(simtest::ProbeUntilFound(flag, 500ms));
  // Reopening closes the PC's last hold on the pty, and then there is no device left.
  EXPECT_FALSE(simtest::OpenLink(kPort, options.settings));
}

// --- Offering the pty as a COM port. ------------------------------------------------------

TEST(PtyOffer, LinkLeadsToTheSlaveAndGoesAwayAtStop) {
  test_support::TempConfigDir config;
  std::string error;
  auto simulator =
      tavrel::sim::Simulator::StartOnPty(simtest::At({9600, Parity::None, 8, 1}), &error);
  ASSERT_NE(simulator, nullptr) << error;
  ASSERT_TRUE(simulator->OfferAsCom(3, config.path(), &error)) << error;
  // The link lives at <config>/tavrel/ports/com<N>.
  const fs::path link = fs::path(config.path()) / "tavrel" / "ports" / "com3";
  EXPECT_EQ(simulator->LinkPath(), link.string());
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link).string(), simulator->DevicePath());
  // The device is a pty slave.
  EXPECT_EQ(simulator->DevicePath().rfind("/dev/pts/", 0), 0u);
  simulator->Stop();
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // existing here.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// com4 is a plain file and com5 a link to a device that exists, so both are left alone; com6
// points at nothing, so it counts as stale and is replaced.
TEST(PtyOffer, RefusesToReplaceWhatIsThereButClearsAStaleLink) {
  test_support::TempConfigDir config;
  const fs::path ports = fs::path(config.path()) / "tavrel" / "ports";
  fs::create_directories(ports);
  std::ofstream(ports / "com4") << "a user's file";
  fs::create_symlink("/dev/null", ports / "com5");
  fs::create_symlink("/dev/pts/does-not-exist", ports / "com6");
  std::string error;
  auto simulator =
      tavrel::sim::Simulator::StartOnPty(simtest::At({9600, Parity::None, 8, 1}), &error);
  ASSERT_NE(simulator, nullptr) << error;
  EXPECT_FALSE(simulator->OfferAsCom(4, config.path(), &error));
  // The refusal names the port it would not touch.
  EXPECT_NE(error.find("com4"), std::string::npos) << error;
  EXPECT_FALSE(simulator->OfferAsCom(5, config.path(), &error));
  EXPECT_EQ(fs::read_symlink(ports / "com5"), "/dev/null");
  EXPECT_TRUE(simulator->OfferAsCom(6, config.path(), &error)) << error;
  EXPECT_EQ(fs::read_symlink(ports / "com6").string(), simulator->DevicePath());
  // Port number 0 is refused.
  EXPECT_FALSE(simulator->OfferAsCom(0, config.path(), &error));
}

TEST(PtyOffer, UnusableSettingsAreRefused) {
  std::string error;
  // 1000 is no standard baud rate, 9 data bits and 3 stop bits are out of range, and a baud rate
  // of 0 is refused by the in-process start as well.
  EXPECT_EQ(tavrel::sim::Simulator::StartOnPty(simtest::At({1000, Parity::None, 8, 1}), &error),
            nullptr);
  // The same error string is reused; only the first message is checked for its text.
  EXPECT_NE(error.find("1000"), std::string::npos) << error;
  EXPECT_EQ(tavrel::sim::Simulator::StartOnPty(simtest::At({9600, Parity::None, 9, 1}), &error),
            nullptr);
  EXPECT_EQ(tavrel::sim::Simulator::StartOnPty(simtest::At({9600, Parity::None, 8, 3}), &error),
            nullptr);
  EXPECT_EQ(tavrel::sim::Simulator::StartInProcess(1, simtest::At({0, Parity::None, 8, 1}), &error),
            nullptr);
}

// --- The program. ---------------------------------------------------------------------------

struct Child {
  // -1 in any field means the spawn or the pipe did not happen.
  pid_t pid = -1;
  int out = -1;  // its standard output
  int err = -1;  // its standard error
};

// Returns a Child with pid -1 when either pipe cannot be made, and one with pid -1 but open read
// ends when the spawn fails.
Child Spawn(const std::vector<std::string>& args) {
  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child writes its standard output and standard error into the write ends, and it closes its
  // copies of the read ends.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  // argv[0] is the program path itself; the argv pointers point into all, which must outlive
  // posix_spawn.
  std::vector<std::string> all = {TAVREL_SIM_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, TAVREL_SIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write ends, or reads would never see end of file after the child
  // exits.
  close(outPipe[1]);
  close(errPipe[1]);
  child.out = outPipe[0];
  child.err = errPipe[0];
  return child;
}

// Reads until end of file or an error, then closes fd, so each fd may be read this way only once.
std::string ReadAll(int fd) {
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// One byte at a time, so nothing past the newline is taken from the pipe; the newline is dropped,
// and end of file ends the line too.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Gives the exit code, or 128 plus the signal number for a killed child, as shells do; -1 if
// waitpid fails.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Standard output is read to its end before standard error; the status comes last, once both pipes
// are drained.
Outcome RunToEnd(const std::vector<std::string>& args) {
  Child child = Spawn(args);
  if (child.pid < 0) return {-1, "", "spawn failed"};
  Outcome run;
  run.out = ReadAll(child.out);
  run.err = ReadAll(child.err);
  run.status = Wait(child.pid);
  return run;
}

TEST(Program, HelpExplainsTheOptions) {
  const Outcome run = RunToEnd({"--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* option :
       {"--baud", "--parity", "--data", "--stop", "--com", "--config-dir", "--print-path",
        "--silent", "--wrong-id", "--short-reply", "--long-reply", "--flood", "--ignore-config",
        "--hang-up-after", "--log"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
  // The help text must also state the exit statuses.
  EXPECT_NE(run.out.find("Exit status: 0 when ended, 1 when the"), std::string::npos) << run.out;
}

struct BadArgs {
  const char* name;
  std::vector<std::string> args;
  const char* mentions;  // the message names the problem
};

class ProgramBadArgs : public ::testing::TestWithParam<BadArgs> {};

// A bad argument gives status 2, a message on standard error and nothing on standard output.
TEST_P(ProgramBadArgs, GetAClearMessageAndStatusTwo) {
  const Outcome run = RunToEnd(GetParam().args);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find(GetParam().mentions), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

// The cases include the --stop=3 form, a flag given a value, an empty --log, and an unknown option
// beside --help, which is reported in quotes rather than printing help.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramBadArgs,
    ::testing::Values(BadArgs{"UnknownOption", {"--bogus"}, "--bogus"},
                      BadArgs{"BaudNotANumber", {"--baud", "fast"}, "fast"},
                      BadArgs{"BaudNonStandard", {"--baud", "1000"}, "1000"},
                      BadArgs{"BaudMissingValue", {"--baud"}, "--baud"},
                      BadArgs{"ParityUnknown", {"--parity", "sometimes"}, "sometimes"},
                      BadArgs{"DataBitsNine", {"--data", "9"}, "data bits"},
                      BadArgs{"StopBitsThree", {"--stop=3"}, "stop bits"},
                      BadArgs{"ComZero", {"--com", "0"}, "--com"},
                      BadArgs{"HangUpNegative", {"--hang-up-after", "-1"}, "-1"},
                      BadArgs{"TwoReplyFaults", {"--silent", "--wrong-id"}, "at most one"},
                      BadArgs{"ConfigDirWithoutCom", {"--config-dir", "/tmp"}, "--com"},
                      BadArgs{"FlagWithValue", {"--flood=yes"}, "--flood"},
                      BadArgs{"ComMissingValue", {"--com"}, "--com needs a value"},
                      BadArgs{"LogNamesNothing", {"--log", ""}, "--log"},
                      BadArgs{"UnknownBesideHelp", {"--bogus", "--help"}, "'--bogus'"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Program, AnswersAsComPortAndEndsCleanlyOnSigterm) {
  test_support::TempConfigDir config;
  const std::string logPath = config.path() + "/sim.log";
  Child child = Spawn({"--baud", "19200", "--parity", "even", "--stop", "2", "--com", "9",
                       "--config-dir", config.path(), "--print-path", "--log", logPath});
  ASSERT_GT(child.pid, 0);
  // --print-path makes the device path the first line of standard output.
  const std::string path = ReadLine(child.out);
  EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  const fs::path link = fs::path(config.path()) / "tavrel" / "ports" / "com9";
  // The link is made by the child, so it is polled for.
  ASSERT_TRUE(simtest::WaitUntil([&] { return fs::is_symlink(link); }, 5s));
  EXPECT_EQ(fs::read_symlink(link).string(), path);

  {
    simtest::FoundFlag flag;
    ASSERT_TRUE(simtest::OpenLink(9, {19200, Parity::Even, 8, 2}));
    EXPECT_TRUE(simtest::ProbeUntilFound(flag, 5s));
    // Closes the PC's port before the signal.
    SerialCloseAll();
  }

  // SIGTERM must end the program with status 0 and remove its link.
  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(Wait(child.pid), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  // Read only after the child has ended, so ReadAll reaches end of file; the startup line names
  // the settings.
  const std::string err = ReadAll(child.err);
  EXPECT_NE(err.find("19200 Even 8 2"), std::string::npos) << err;
  std::ifstream logFile(logPath);
  const std::string log((std::istreambuf_iterator<char>(logFile)),
                        std::istreambuf_iterator<char>());
  // The log records the probe's ID, the reply's ID and the stop.
  EXPECT_NE(log.find("frame seen: ID 0x1F"), std::string::npos) << log;
  EXPECT_NE(log.find("reply sent: ID 0x45"), std::string::npos) << log;
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
  // ReadLine never closes the fd, so it is closed here.
  close(child.out);
}

TEST(Program, EndsCleanlyOnSigint) {
  // With --log -, the log goes to standard error, where the stopped line is then found.
  Child child = Spawn({"--print-path", "--log", "-"});
  ASSERT_GT(child.pid, 0);
  const std::string path = ReadLine(child.out);
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  ASSERT_EQ(kill(child.pid, SIGINT), 0);
  EXPECT_EQ(Wait(child.pid), 0);
  EXPECT_NE(ReadAll(child.err).find("stopped"), std::string::npos);
  close(child.out);
}

TEST(Program, HangsUpAndExitsWhenAsked) {
  const auto start = Clock::now();
  // The value is in seconds: the program hangs up and exits by itself after 0.3 s, with status 0.
  Child child = Spawn({"--hang-up-after", "0.3"});
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(Wait(child.pid), 0);
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_NE(ReadAll(child.err).find("hung up"), std::string::npos);
  close(child.out);
}

}  // namespace
