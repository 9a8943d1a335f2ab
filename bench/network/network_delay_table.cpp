// What `tavrel-cli detect --forget` says of a receiver at 9600 None 8 1 behind ser2net, with a
// delay added each way by a proxy on loopback (a round trip of twice the delay more): the answer,
// the exit status and the time, per delay. The delays of the issue that found the fault (0.45,
// 0.55 and 0.75 s) and three more (0.6, 1.2 and 2.5 s: round trips of a satellite hop, a
// congested cellular link, and one beyond the longest a scan can wait for). Also the failure the
// program gave, when it gave one.
//
// Printed one per line as "name value"; needs ser2net (scripts/deps.sh test installs it). Long:
// about a minute in all. `network_delay_table 600 1200` runs only the delays given (in ms).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "tests/cli/cli_child.h"
#include "tests/e2e/ser2net_fixture.h"
#include "tests/support/temp_config_dir.h"

namespace {

constexpr int kCom = 1;

// The first line of a text, without its newline.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

bool Measure(int delayMs) {
  const std::string name = "each_way_" + std::to_string(delayMs) + "ms";
  test_support::TempConfigDir config;
  tavrel::sim::Options options;
  options.settings = {9600, tavrel::sim::Parity::None, 8, 1};
  options.keepEvents = false;
  std::string error;
  const std::unique_ptr<tavrel::sim::Simulator> simulator =
      tavrel::sim::Simulator::StartOnPty(options, &error);
  if (!simulator) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
    return false;
  }
  const std::unique_ptr<e2e::Ser2net> ser2net =
      e2e::Ser2net::Start(simulator->DevicePath(), &error);
  if (!ser2net) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
    return false;
  }
  const std::unique_ptr<e2e::DelayingProxy> proxy =
      e2e::DelayingProxy::Start(ser2net->port(), std::chrono::milliseconds(delayMs), &error);
  if (!proxy) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
    return false;
  }
  e2e::MapComToUrl(config.path(), kCom, proxy->Url());

  cli_test::ChildSetup detect;
  detect.args = {"detect", "--forget", "--port", std::to_string(kCom)};
  const auto start = std::chrono::steady_clock::now();
  const cli_test::ChildResult run = cli_test::RunCli(detect);
  const double seconds = std::chrono::duration<double>(run.ended - start).count();
  std::printf("answer.%s %s\n", name.c_str(),
              run.out.empty() ? "none" : FirstLine(run.out).c_str());
  std::printf("exit_status.%s %d\n", name.c_str(), run.status);
  std::printf("seconds.%s %.1f\n", name.c_str(), seconds);
  if (run.status != 0) {
    // The program's own reason, on one line.
    std::string reason = run.err;
    for (char& c : reason) {
      if (c == '\n') c = ' ';
    }
    std::printf("message.%s %s\n", name.c_str(), reason.c_str());
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (e2e::Ser2net::Program().empty()) {
    std::fprintf(stderr, "ser2net is not installed (scripts/deps.sh test installs it)\n");
    return 1;
  }
  std::vector<int> delays = {450, 550, 750, 600, 1200, 2500};
  if (argc > 1) {
    delays.clear();
    for (int i = 1; i < argc; ++i) delays.push_back(std::atoi(argv[i]));
  }
  bool ok = true;
  for (int delay : delays) ok = Measure(delay) && ok;
  return ok ? 0 : 1;
}
