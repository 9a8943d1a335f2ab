// What a network port costs a scan: the time to find a receiver at 2400 None 8 1 and to set it to
// 19200 None 8 1 and confirm it there, over a local pseudo-terminal, over ser2net on loopback,
// and over ser2net behind a proxy that adds 50 ms (and 300 ms) each way. Also the input latency
// the port reported (the measured round trip plus the server device's allowance).
// Printed one per line as "name value"; needs ser2net (scripts/deps.sh test installs it).
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "detector/detector.h"
#include "detector/receiver_port.h"
#include "serial/serial.h"
#include "sim/simulator.h"
#include "tests/e2e/ser2net_fixture.h"
#include "tests/support/temp_config_dir.h"

using namespace tavrel::detector;
using namespace tavrel::serial;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCom = 1;
// Indices into the settings tables: 19200 baud, None, 8 data bits, 1 stop bit.
constexpr LineSettings kChosen{7, 0, 0, 0};

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Notes when the scan has found the receiver and the set begins.
class SetWatch final : public RunObserver {
 public:
  Clock::time_point setBegan;
  void OnSetStep(SetStep step, const LineSettings&) override {
    if (step == SetStep::SendingSettings) setBegan = Clock::now();
  }
};

// One whole set over `way`: "pty", "ser2net", or "ser2net+<ms>" for the delaying proxy.
bool Measure(const std::string& way, int delayMs) {
  test_support::TempConfigDir config;
  tavrel::sim::Options options;
  options.settings = {2400, tavrel::sim::Parity::None, 8, 1};
  options.keepEvents = false;
  std::string error;
  std::unique_ptr<tavrel::sim::Simulator> simulator =
      tavrel::sim::Simulator::StartOnPty(options, &error);
  std::unique_ptr<e2e::Ser2net> ser2net;
  std::unique_ptr<e2e::DelayingProxy> proxy;
  if (!simulator) {
    std::fprintf(stderr, "%s: %s\n", way.c_str(), error.c_str());
    return false;
  }
  if (way == "pty") {
    if (!simulator->OfferAsCom(kCom, config.path(), &error)) {
      std::fprintf(stderr, "%s: %s\n", way.c_str(), error.c_str());
      return false;
    }
  } else {
    ser2net = e2e::Ser2net::Start(simulator->DevicePath(), &error);
    if (!ser2net) {
      std::fprintf(stderr, "%s: %s\n", way.c_str(), error.c_str());
      return false;
    }
    std::string url = ser2net->Url();
    if (delayMs > 0) {
      proxy =
          e2e::DelayingProxy::Start(ser2net->port(), std::chrono::milliseconds(delayMs), &error);
      if (!proxy) {
        std::fprintf(stderr, "%s: %s\n", way.c_str(), error.c_str());
        return false;
      }
      url = proxy->Url();
    }
    e2e::MapComToUrl(config.path(), kCom, url);
  }

  LiveReceiverPort port;
  Detector detector(port);
  SetWatch watch;
  RunRequest request;
  request.port = kCom;
  request.detectOnly = false;
  request.chosen = kChosen;
  const Clock::time_point start = Clock::now();
  const Outcome outcome = detector.Run(request, &watch, nullptr);
  const double total = SecondsSince(start);
  const int latency = SerialRxLatencyMs(kCom);
  SerialCloseAll();
  const LineSettings& found = outcome.found;
  const bool at2400None8Stop1 = found.BaudIndex == 4 && found.ParityIndex == 0 &&
                                found.DataBitsIndex == 0 && found.StopBitsIndex == 0;
  if (outcome.kind != OutcomeKind::SetConfirmed || !at2400None8Stop1) {
    std::fprintf(stderr, "%s: the run did not find 2400 None 8 1 and confirm 19200\n", way.c_str());
    return false;
  }
  const double scan = std::chrono::duration<double>(watch.setBegan - start).count();
  std::printf("scan_to_2400_seconds.%s %.2f\n", way.c_str(), scan);
  std::printf("set_to_19200_confirmed_seconds.%s %.2f\n", way.c_str(), total - scan);
  std::printf("input_latency_ms.%s %d\n", way.c_str(), latency);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main() {
  bool ok = Measure("pty", 0);
  if (e2e::Ser2net::Program().empty()) {
    std::fprintf(stderr, "ser2net is not installed: only the pty figures\n");
    return ok ? 0 : 1;
  }
  ok = Measure("ser2net", 0) && ok;
  ok = Measure("ser2net+50ms", 50) && ok;
  ok = Measure("ser2net+300ms", 300) && ok;
  return ok ? 0 : 1;
}
