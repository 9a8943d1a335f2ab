// Ctrl+C while tavrel-cli opens a network port that never gets anywhere: a connection whose
// handshake is never answered, a server that takes the connection and says nothing, and one that
// agrees to RFC 2217 but answers none of its requests; and two such ports at once, which the
// program runs side by side. Each open would hold the run for seconds
// (5 s for the connection, 7.5 s for the agreement, about 2.5 s for the unanswered queries and
// first settings); interrupted in the middle of it, the program ends within half a second as an
// interrupted run (status 130), not as a port that could not be opened (status 3).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/cli/cli_child.h"
#include "tests/e2e/ser2net_fixture.h"
#include "tests/support/fake_rfc2217_server.h"
#include "tests/support/temp_config_dir.h"

namespace e2e {
namespace {

using test_support::FakeRfc2217Server;

constexpr int kCom = 5;
// The goal is 0.5 s from the signal to the program's end; the check allows three times that
// for a loaded machine and sanitizer builds, still well short of any of the opens' own bounds.
constexpr auto kEndAllowance = std::chrono::milliseconds(1500);

// A loopback listener whose queue is full: a connection to it is never answered.
class FullListener {
 public:
  FullListener() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    filler_ = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    url_ = LoopbackUrl(ntohs(address.sin_port));
  }
  ~FullListener() {
    if (filler_ >= 0) close(filler_);
    if (listener_ >= 0) close(listener_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  const std::string& Url() const { return url_; }  // empty when it could not be set up

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::string url_;
};

enum class Stage { Connection, Agreement, FirstQueries, TwoPortsAtOnce };

class CtrlCDuringANetworkOpen : public ::testing::TestWithParam<Stage> {};

INSTANTIATE_TEST_SUITE_P(Stages, CtrlCDuringANetworkOpen,
                         ::testing::Values(Stage::Connection, Stage::Agreement, Stage::FirstQueries,
                                           Stage::TwoPortsAtOnce),
                         [](const auto& p) {
                           switch (p.param) {
                             case Stage::Connection:
                               return "Connection";
                             case Stage::Agreement:
                               return "Agreement";
                             case Stage::FirstQueries:
                               return "FirstQueries";
                             case Stage::TwoPortsAtOnce:
                               break;
                           }
                           return "TwoPortsAtOnce";
                         });

TEST_P(CtrlCDuringANetworkOpen, EndsTheRunAtOnceAsInterrupted) {
  test_support::TempConfigDir config;
  FullListener full;
  test_support::FakeRfc2217Behaviour silent;
  silent.silent = true;
  test_support::FakeRfc2217Behaviour answersNothing;
  answersNothing.unanswered = {1, 2, 3, 4, 10, 12};
  FakeRfc2217Server silentServer(silent);
  FakeRfc2217Server mute(answersNothing);
  std::string url;
  switch (GetParam()) {
    case Stage::Connection:
      url = full.Url();
      break;
    case Stage::Agreement:
      url = silentServer.Url();
      break;
    case Stage::FirstQueries:
      url = mute.Url();
      break;
    case Stage::TwoPortsAtOnce:
      url = silentServer.Url();
      break;
  }
  ASSERT_FALSE(url.empty());
  MapComToUrl(config.path(), kCom, url);

  cli_test::ChildSetup setup;
  setup.args = {"detect", "--port", std::to_string(kCom)};
  if (GetParam() == Stage::TwoPortsAtOnce) {
    ASSERT_FALSE(full.Url().empty());
    MapComToUrl(config.path(), kCom + 1, full.Url());
    setup.args.insert(setup.args.end(), {"--port", std::to_string(kCom + 1)});
  }
  cli_test::CliChild child(setup);
  ASSERT_TRUE(child.Started()) << child.StartError();
  // Interrupted once the open is surely under way (a loaded machine may take a while to start
  // the program, and a signal before its handler is in place ends it as any program).
  switch (GetParam()) {
    case Stage::Connection:
      std::this_thread::sleep_for(std::chrono::milliseconds(2000));
      break;
    case Stage::Agreement:
    case Stage::TwoPortsAtOnce:
      ASSERT_TRUE(silentServer.WaitFor([&silentServer] { return silentServer.Connected(); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      break;
    case Stage::FirstQueries:
      ASSERT_TRUE(mute.WaitFor([&mute] { return mute.Requests().size() >= 4; }));
      break;
  }
  const auto interrupted = std::chrono::steady_clock::now();
  ASSERT_TRUE(child.Signal(SIGINT));
  const cli_test::ChildResult run = child.Finish(std::chrono::seconds(30));

  EXPECT_EQ(run.killedBy, 0) << "the signal ended the program instead of stopping the run";
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_LT(run.ended - interrupted, kEndAllowance)
      << std::chrono::duration_cast<std::chrono::milliseconds>(run.ended - interrupted).count()
      << " ms";
  EXPECT_EQ(run.out,
            GetParam() == Stage::TwoPortsAtOnce ? "COM5: interrupted\nCOM6: interrupted\n" : "");
  EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace e2e
