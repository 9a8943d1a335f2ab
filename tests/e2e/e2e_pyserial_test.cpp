// Runs over pyserial's example RFC 2217 server: the receiver simulator on a pseudo-terminal, the
// server in front of it on a loopback port, and tavrel-cli on "COM 1" mapped to it, as a user
// runs it. The server serves one client at a time and takes the next connection only once the
// last session has wound down (up to 3 s), so a command run straight after another meets a
// server that is slow to start talking.
//
// Without python3-serial the tests are skipped, except under CI (CI=true), where
// scripts/deps.sh installs it and its absence is a failure.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "tests/cli/cli_child.h"
#include "tests/e2e/network_set_check.h"
#include "tests/e2e/pyserial_fixture.h"
#include "tests/e2e/ser2net_fixture.h"
#include "tests/support/temp_config_dir.h"

namespace e2e {
namespace {

using tavrel::sim::EventKind;
using tavrel::sim::Parity;

constexpr int kCom = 1;

class PyserialServerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = PyserialServer::Missing();
    if (missing.empty()) return;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << missing;
    GTEST_SKIP() << missing;
  }

  void TearDown() override {
    if (HasFailure() && server)
      std::fprintf(stderr, "the server said:\n%s", server->Output().c_str());
    server.reset();
    if (simulator) simulator->Stop();
  }

  void StartReceiverBehindServer(const tavrel::sim::LineSettings& settings) {
    tavrel::sim::Options options;
    options.settings = settings;
    std::string error;
    simulator = tavrel::sim::Simulator::StartOnPty(options, &error);
    ASSERT_TRUE(simulator) << error;
    server = PyserialServer::Start(simulator->DevicePath(), &error);
    ASSERT_TRUE(server) << error;
    MapComToUrl(config.path(), kCom, server->Url());
  }

  test_support::TempConfigDir config;
  std::unique_ptr<tavrel::sim::Simulator> simulator;
  std::unique_ptr<PyserialServer> server;
};

// Detect, then a second later set: the set's connection waits for the server to let go of the
// detect's session, and both runs succeed.
TEST_F(PyserialServerRun, DetectThenSetASecondLaterBothSucceed) {
  ASSERT_NO_FATAL_FAILURE(StartReceiverBehindServer(Line(4800, Parity::None, 1)));

  cli_test::ChildSetup detect;
  detect.args = {"detect", "--port", std::to_string(kCom)};
  const cli_test::ChildResult detected = cli_test::RunCli(detect);
  EXPECT_EQ(detected.status, 0) << detected.err;
  EXPECT_EQ(detected.out, "4800 8 None 1\n");

  std::this_thread::sleep_for(std::chrono::seconds(1));
  cli_test::ChildSetup set;
  set.args = {
      "set", "--port", std::to_string(kCom), "--baud", "19200", "--parity", "none", "--stop",
      "1",   "--json"};
  ExpectSetConfirmedAt19200(cli_test::RunCli(set), server->Url(), *simulator);
}

// Another client has just left, cleanly: the server's session winds down only when its serial
// read runs out (up to 3 s), and takes the next connection after that. A set run at once waits
// for it, and succeeds.
TEST_F(PyserialServerRun, SetRightAfterAnotherClientLeftWaitsForTheServer) {
  ASSERT_NO_FATAL_FAILURE(StartReceiverBehindServer(Line(4800, Parity::None, 1)));
  {
    const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server->port());
    ASSERT_EQ(connect(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The server's opening negotiation, read whole, so that the close is a clean one.
    std::uint8_t hello[256];
    pollfd p{other, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 5000), 0) << "the server said nothing";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_GT(recv(other, hello, sizeof hello, MSG_DONTWAIT), 0);
    close(other);
  }
  cli_test::ChildSetup set;
  set.args = {"set",    "--port", std::to_string(kCom), "--baud", "19200", "--parity", "none",
              "--stop", "1"};
  const cli_test::ChildResult run = cli_test::RunCli(set);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "19200 8 None 1\n");
  EXPECT_EQ(simulator->Settings(), Line(19200, Parity::None, 1));
}

}  // namespace
}  // namespace e2e
