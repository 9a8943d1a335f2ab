// Whole scans over a network port: the receiver simulator on a pseudo-terminal, Debian's ser2net
// serving that pty as RFC 2217 on a loopback port, and the tool on "COM 1" mapped to it by a
// file rfc2217://127.0.0.1:PORT in a private ports folder. Checked from both ends: what the tool
// shows, and from the simulator's end what came down the line (ser2net sets the pty's baud
// rate and stop bits as the tool asks; parity, as always on a pty, is not carried).
//
// ser2net is started and stopped by each test on a free port. Without it the tests are skipped,
// except under CI (CI=true), where scripts/deps.sh installs it and its absence is a failure.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "serial/serial.h"
#ifdef TAVREL_CLI_PROGRAM
#include "tests/cli/cli_child.h"
#endif
#include "tests/e2e/network_set_check.h"
#include "tests/e2e/ser2net_fixture.h"
#include "tests/support/temp_config_dir.h"

using namespace tavrel::present;
using namespace tavrel::serial;

namespace e2e {
namespace {

using tavrel::sim::EventKind;
using tavrel::sim::Parity;

constexpr int kCom = 1;
// The settings tables' index of 19200 baud.
constexpr int kBaudItem19200 = 7;
const int kBauds[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400};

// The settings the receiver sees over a pty up to the combination `count` of the scan, one
// entry per change (parity taken to be the receiver's own).
std::vector<std::string> ScanOrderThroughPty(int count) {
  std::vector<std::string> order;
  int n = 0;
  for (int baud : kBauds)
    for (int parities = 0; parities < 3; ++parities)
      for (int stop : {1, 2})
        if (n++ < count) order.push_back(tavrel::sim::ToString(Line(baud, Parity::None, stop)));
  std::vector<std::string> changes;
  for (const std::string& s : order)
    if (changes.empty() || changes.back() != s) changes.push_back(s);
  return changes;
}

class Ser2netScan : public RunTest {
 protected:
  void SetUp() override {
    if (!Ser2net::Program().empty()) return;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
      FAIL() << "ser2net is not installed; scripts/deps.sh test installs it";
    }
    GTEST_SKIP() << "ser2net is not installed (scripts/deps.sh test installs it)";
  }

  void TearDown() override {
    RunTest::TearDown();  // the tool's port closes before the server goes
    if (HasFailure() && ser2net)
      std::fprintf(stderr, "ser2net said:\n%s", ser2net->Output().c_str());
    proxy.reset();
    ser2net.reset();
  }

  // The receiver at `settings` behind ser2net, and "COM 1" on the server (through a delaying
  // proxy when delay is given).
  void StartReceiverBehindSer2net(const tavrel::sim::LineSettings& settings,
                                  std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    tavrel::sim::Options options;
    options.settings = settings;
    std::string error;
    simulator = tavrel::sim::Simulator::StartOnPty(options, &error);
    ASSERT_TRUE(simulator) << error;
    ser2net = Ser2net::Start(simulator->DevicePath(), &error);
    ASSERT_TRUE(ser2net) << error;
    std::string url = ser2net->Url();
    if (delay.count() > 0) {
      proxy = DelayingProxy::Start(ser2net->port(), delay, &error);
      ASSERT_TRUE(proxy) << error;
      url = proxy->Url();
    }
    MapComToUrl(config.path(), kCom, url);
    windows.portItem = kCom - 1;
  }

  void ExpectShown(const char* baud, const char* parity, const char* data, const char* stop) {
    ASSERT_EQ(windows.shownResults.size(), 1u);
    EXPECT_TRUE(windows.warnings.empty()) << windows.warnings.front().detail;
    const WindowsState& shown = windows.LastResults();
    EXPECT_TRUE(shown.Visible(OutcomePanel::Success));
    EXPECT_FALSE(shown.Visible(OutcomePanel::Fail));
    EXPECT_FALSE(shown.Visible(OutcomePanel::Fail2));
    EXPECT_EQ(shown.Text(ValuePanel::BaudRate), baud);
    EXPECT_EQ(shown.Text(ValuePanel::Parity), parity);
    EXPECT_EQ(shown.Text(ValuePanel::DataBits), data);
    EXPECT_EQ(shown.Text(ValuePanel::StopBits), stop);
  }

  // From the receiver's end: the scan's settings arrived in order up to the one that answered,
  // and it answered there only.
  void ExpectScanSeenUpTo(const std::vector<tavrel::sim::Event>& events, int combinations,
                          const tavrel::sim::LineSettings& answered) {
    std::vector<std::string> expected = ScanOrderThroughPty(combinations);
    const std::string last = tavrel::sim::ToString(answered);
    if (expected.back() != last) expected.push_back(last);
    // The receiver is a simulator on a pty behind the server: on a busy machine it may read a
    // combination's bytes late, under the next settings, so a change can go missing from its view.
    ExpectSeenInOrderOverPty(PcSettingsSeen(events), expected);
    const std::vector<tavrel::sim::Event> replies = Only(events, EventKind::ReplySent);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.front().pc, answered);
  }

  test_support::TempConfigDir config;
  std::unique_ptr<Ser2net> ser2net;
  std::unique_ptr<DelayingProxy> proxy;
};

TEST_F(Ser2netScan, DetectsReceiverAt4800None8Stop1) {
  ASSERT_NO_FATAL_FAILURE(StartReceiverBehindSer2net(Line(4800, Parity::None, 1)));

  ClickOk(windows, port, *simulator);

  ExpectShown("4800", "None", "8", "1");
  // Five probes at each of the 30 combinations below 4800 baud, handed over in scan order.
  ASSERT_GT(port.probes.size(), 150u);
  EXPECT_EQ(CountPerSetting(port.probes)["2400 Even 8 2"], 5);
  EXPECT_EQ(port.probes[150], "4800 None 8 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<tavrel::sim::Event> events = simulator->Events();
  ExpectScanSeenUpTo(events, 30, Line(4800, Parity::None, 1));
  EXPECT_TRUE(Only(events, EventKind::SettingsSwitched).empty());
}

TEST_F(Ser2netScan, SetsReceiverTo19200AndConfirms) {
  ASSERT_NO_FATAL_FAILURE(StartReceiverBehindSer2net(Line(4800, Parity::None, 1)));
  windows.detectSettings = false;
  windows.baudItem = kBaudItem19200;
  windows.parityItem = 0;
  windows.dataItem = 0;
  windows.stopItem = 0;

  ClickOk(windows, port, *simulator);

  ExpectShown("19200", "None", "8", "1");
  // The receiver's end: found at 4800, switched once to 19200 None 8 1 by the configuration
  // packet, then answered at 19200: the tool's port reached 19200 through the server.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<tavrel::sim::Event> events = simulator->Events();
  const std::vector<tavrel::sim::Event> switched = Only(events, EventKind::SettingsSwitched);
  ASSERT_EQ(switched.size(), 1u);
  EXPECT_EQ(switched.front().receiver, Line(19200, Parity::None, 1));
  EXPECT_EQ(switched.front().pc.baudRate, 4800);
  EXPECT_EQ(simulator->Settings(), Line(19200, Parity::None, 1));
  const std::vector<tavrel::sim::Event> replies = Only(events, EventKind::ReplySent);
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.front().pc, Line(4800, Parity::None, 1));
  EXPECT_EQ(replies.back().pc, Line(19200, Parity::None, 1));
  EXPECT_GT(replies.back().time, switched.front().time);
  EXPECT_EQ(simulator->PcSettings().baudRate, 19200);
}

// 50 ms more each way than loopback (100 ms more per round trip): the round trip is measured,
// the reply windows count it, and the scan still finds the receiver at its own setting only.
TEST_F(Ser2netScan, FindsReceiverWith50MsAddedEachWay) {
  ASSERT_NO_FATAL_FAILURE(
      StartReceiverBehindSer2net(Line(2400, Parity::None, 1), std::chrono::milliseconds(50)));

  ClickOk(windows, port, *simulator);

  ExpectShown("2400", "None", "8", "1");
  EXPECT_GE(SerialRxLatencyMs(kCom), 100) << "the round trip through the proxy was measured";
  EXPECT_EQ(CountPerSetting(port.probes)["1200 Even 8 2"], 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ExpectScanSeenUpTo(simulator->Events(), 24, Line(2400, Parity::None, 1));
}

// A round trip longer than a combination's five probes take (300 ms more each way): the replies
// come after the probes have all gone. The reply windows count the measured round trip, so they
// are taken for the combination that drew them; with a local adapter's allowance alone the scan
// would have moved on, the next purge would drop them as stale, and nothing would be found.
TEST_F(Ser2netScan, RoundTripLongerThanTheProbesStillFindsTheRightCombination) {
  ASSERT_NO_FATAL_FAILURE(
      StartReceiverBehindSer2net(Line(1200, Parity::None, 1), std::chrono::milliseconds(300)));

  ClickOk(windows, port, *simulator);

  ExpectShown("1200", "None", "8", "1");
  EXPECT_GE(SerialRxLatencyMs(kCom), 600);
  // The reply windows count the measured round trip, so the reply is normally taken at 8 1 and
  // 8 2 is never probed. On a busy machine the reply may still come in after the scan has gone
  // on to 8 2 (where it reads cleanly too); the scan then asks 8 1 again and names it there, so
  // the last probe went out at 8 1.
  ASSERT_FALSE(port.probes.empty());
  if (CountPerSetting(port.probes)["1200 None 8 2"] > 0) {
    EXPECT_EQ(port.probes.back(), "1200 None 8 1");
  }
}

// The server goes away mid-scan: the run ends as a lost port, with the reason.
TEST_F(Ser2netScan, ServerGoneMidScanIsALostPort) {
  ASSERT_NO_FATAL_FAILURE(StartReceiverBehindSer2net(Line(38400, Parity::None, 1)));
  std::thread killer([&] {
    simulator->WaitForEvents(EventKind::BytesGarbled, 3, std::chrono::seconds(20));
    ser2net->Kill();
  });
  const auto start = std::chrono::steady_clock::now();
  DetectorController controller(windows, port);
  controller.Button_OKClick();
  killer.join();

  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25))
      << "ended by the loss, not by the whole scan";
  EXPECT_TRUE(windows.shownResults.empty());
  ASSERT_EQ(windows.warnings.size(), 1u);
  EXPECT_EQ(windows.warnings.front().text, kPortLostText);
  EXPECT_NE(windows.warnings.front().detail.find(ser2net->Url()), std::string::npos)
      << windows.warnings.front().detail;
}

#ifdef TAVREL_CLI_PROGRAM
// The command-line tool on the same network port: listed with its address, detected through it.
TEST_F(Ser2netScan, CommandLineToolListsAndDetectsTheNetworkPort) {
  ASSERT_NO_FATAL_FAILURE(StartReceiverBehindSer2net(Line(4800, Parity::None, 1)));

  cli_test::ChildSetup ports;
  ports.args = {"ports"};
  const cli_test::ChildResult listed = cli_test::RunCli(ports);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(ser2net->Url()), std::string::npos) << listed.out;

  cli_test::ChildSetup detect;
  detect.args = {"detect", "--port", std::to_string(kCom)};
  const cli_test::ChildResult run = cli_test::RunCli(detect);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "4800 8 None 1\n");
  const std::vector<tavrel::sim::Event> replies = simulator->EventsOf(EventKind::ReplySent);
  ASSERT_FALSE(replies.empty());
  // A simulator on a pty that reads probes late may count them under the next combination,
  // 4800 None 8 2, and answer there (its UART checks only the first stop bit); the tool still
  // names 8 1, above.
  for (const tavrel::sim::Event& reply : replies) {
    EXPECT_TRUE(reply.pc == Line(4800, Parity::None, 1) || reply.pc == Line(4800, Parity::None, 2))
        << reply.text;
  }
}

TEST_F(Ser2netScan, CommandLineToolSetsTo19200AndConfirms) {
  ASSERT_NO_FATAL_FAILURE(StartReceiverBehindSer2net(Line(4800, Parity::None, 1)));

  cli_test::ChildSetup set;
  set.args = {
      "set", "--port", std::to_string(kCom), "--baud", "19200", "--parity", "none", "--stop",
      "1",   "--json"};
  ExpectSetConfirmedAt19200(cli_test::RunCli(set), ser2net->Url(), *simulator);
}
#endif

}  // namespace
}  // namespace e2e
