// Figures of the quick scan, each beside its floor: the time the wire and the serial library's
// fixed waits leave no way around, from the start of the run to its outcome.
//   - a receiver at 9600 None 8 1 with nothing remembered (the quick order's first combination),
//   - a receiver at the settings remembered for its port (2400 Even 8 1 on the in-process line,
//     2400 None 8 1 over a pty, which cannot hold parity; 110 None 8 1),
//   - a silent port: the whole quick pass,
//   - over ser2net with 50 ms added each way, a receiver at 38400 Even 8 1 (pty build only).
// Built twice: over a pseudo-terminal to the simulator (quick_scan_bench) and over the in-process
// line (quick_scan_line_bench, where the simulator sees parity too).
// Printed one per line as "name value".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "detector/receiver_port.h"
#include "detector/scan_pace.h"
#include "detector/scan_plan.h"
#include "detector/wire_timing.h"
#include "serial/serial.h"
#include "sim/receiver.h"
#include "sim/simulator.h"
#include "tests/support/temp_config_dir.h"
#ifndef TAVREL_BENCH_LINE
#include "tests/e2e/ser2net_fixture.h"
#endif

using namespace tavrel::detector;
using namespace tavrel::serial;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCom = 1;
#ifdef TAVREL_BENCH_LINE
constexpr const char* kWay = "line";
#else
constexpr const char* kWay = "pty";
#endif
// The I/O thread's start delay and the open's own pause before it starts the thread.
constexpr double kStartMs = 500 + 10;

double WireMs(const LineSettings& s, int characters, int extraBits = 0) {
  LineTiming t = TimingOf(BaudRateTable[s.BaudIndex], ParityCodeTable[s.ParityIndex],
                          DataBitsTable[s.DataBitsIndex], StopBitsTable[s.StopBitsIndex]);
  t.charBits += extraBits;
  return static_cast<double>(WireMicros(t, characters)) / 1000.0;
}

int ReplyBytes() {
  return static_cast<int>(
      tavrel::sim::Frame(tavrel::sim::ReplyPacket(tavrel::sim::ReplyFault::None)).size());
}

// A receiver found at the plan's first combination: the port's start, the first probe on the
// wire, the reply on the wire.
double FoundFirstFloorMs(const LineSettings& s) {
  return kStartMs + WireMs(s, kProbeFrameBytes) + WireMs(s, ReplyBytes());
}

// A silent quick pass: per combination the switch's holds, the pair of probes, the time the
// receiver may take to answer, the I/O thread's pass that would bring a first character in, and
// that character; the port's start once.
double SilentFloorMs(const ScanPlan& plan) {
  double floor = kStartMs;
  for (const LineSettings& s : plan.order) {
    floor += kSerialPurgeHoldMs + kSerialSettleHoldMs + WireMs(s, plan.probes * kProbeFrameBytes) +
             plan.answerDelayMs + kSerialActivePassMs + WireMs(s, 1, 1);
  }
  return floor;
}

struct Receiver {
  std::unique_ptr<tavrel::sim::Simulator> simulator;
#ifndef TAVREL_BENCH_LINE
  std::unique_ptr<e2e::Ser2net> ser2net;
  std::unique_ptr<e2e::DelayingProxy> proxy;
#endif
};

// Starts the receiver and puts it on COM 1 (over ser2net, and a proxy adding delayMs each way,
// when asked).
std::optional<Receiver> Start(const test_support::TempConfigDir& config,
                              tavrel::sim::LineSettings at, bool silent, bool viaSer2net,
                              int delayMs) {
  tavrel::sim::Options options;
  options.settings = at;
  options.keepEvents = false;
  if (silent) options.faults.reply = tavrel::sim::ReplyFault::Silent;
  std::string error;
  Receiver r;
#ifdef TAVREL_BENCH_LINE
  (void)config;
  (void)viaSer2net;
  (void)delayMs;
  r.simulator = tavrel::sim::Simulator::StartInProcess(kCom, options, &error);
  if (!r.simulator) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return std::nullopt;
  }
#else
  r.simulator = tavrel::sim::Simulator::StartOnPty(options, &error);
  if (!r.simulator) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return std::nullopt;
  }
  if (!viaSer2net) {
    if (!r.simulator->OfferAsCom(kCom, config.path(), &error)) {
      std::fprintf(stderr, "simulator: %s\n", error.c_str());
      return std::nullopt;
    }
  } else {
    r.ser2net = e2e::Ser2net::Start(r.simulator->DevicePath(), &error);
    if (!r.ser2net) {
      std::fprintf(stderr, "ser2net: %s\n", error.c_str());
      return std::nullopt;
    }
    std::string url = r.ser2net->Url();
    if (delayMs > 0) {
      r.proxy =
          e2e::DelayingProxy::Start(r.ser2net->port(), std::chrono::milliseconds(delayMs), &error);
      if (!r.proxy) {
        std::fprintf(stderr, "proxy: %s\n", error.c_str());
        return std::nullopt;
      }
      url = r.proxy->Url();
    }
    e2e::MapComToUrl(config.path(), kCom, url);
  }
#endif
  return r;
}

// Runs the plan once against a fresh receiver; the seconds to the outcome, or a negative number
// when the outcome was not the expected one.
double RunOnce(const ScanPlan& plan, tavrel::sim::LineSettings at, bool silent,
               bool viaSer2net = false, int delayMs = 0) {
  test_support::TempConfigDir config;
  std::optional<Receiver> receiver = Start(config, at, silent, viaSer2net, delayMs);
  if (!receiver) return -1;
  LiveReceiverPort port;
  Detector detector(port);
  RunRequest request;
  request.port = kCom;
  request.plan = plan;
  const Clock::time_point start = Clock::now();
  const Outcome outcome = detector.Run(request);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  SerialCloseAll();
  receiver->simulator->Stop();
  const bool expected = silent ? outcome.kind == OutcomeKind::NotFound
                               : outcome.kind == OutcomeKind::Detected &&
                                     BaudRateTable[outcome.found.BaudIndex] == at.baudRate;
  return expected ? seconds : -1;
}

// The median of `runs` runs, printed with its floor and their ratio.
bool Figure(const std::string& name, int runs, const ScanPlan& plan, tavrel::sim::LineSettings at,
            bool silent, double floorMs, bool viaSer2net = false, int delayMs = 0) {
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    const double s = RunOnce(plan, at, silent, viaSer2net, delayMs);
    if (s < 0) {
      std::fprintf(stderr, "%s: the run did not end as expected\n", name.c_str());
      return false;
    }
    seconds.push_back(s);
  }
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  std::printf("%s_seconds.%s %.3f\n", name.c_str(), kWay, median);
  if (floorMs > 0) {
    std::printf("%s_floor_seconds.%s %.3f\n", name.c_str(), kWay, floorMs / 1000.0);
    std::printf("%s_ratio_to_floor.%s %.2f\n", name.c_str(), kWay, median * 1000.0 / floorMs);
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main() {
  const LineSettings at9600{6, 0, 0, 0};
  const LineSettings at2400Even{4, 2, 0, 0};
  const LineSettings at110{0, 0, 0, 0};
  bool ok = true;
  ok = Figure("found_9600_none_nothing_remembered", 5, QuickScanPlan(),
              {9600, tavrel::sim::Parity::None, 8, 1}, false, FoundFirstFloorMs(at9600)) &&
       ok;
#ifdef TAVREL_BENCH_LINE
  ok = Figure("found_at_remembered_2400_even", 3, QuickScanPlan(at2400Even),
              {2400, tavrel::sim::Parity::Even, 8, 1}, false, FoundFirstFloorMs(at2400Even)) &&
       ok;
#else
  // A pseudo-terminal cannot hold parity (the kernel drops it, and a second request for it is
  // refused), so over a pty the remembered settings are 2400 None 8 1.
  const LineSettings at2400None{4, 0, 0, 0};
  ok = Figure("found_at_remembered_2400_none", 3, QuickScanPlan(at2400None),
              {2400, tavrel::sim::Parity::None, 8, 1}, false, FoundFirstFloorMs(at2400None)) &&
       ok;
  (void)at2400Even;
#endif
  ok = Figure("found_at_remembered_110_none", 3, QuickScanPlan(at110),
              {110, tavrel::sim::Parity::None, 8, 1}, false, FoundFirstFloorMs(at110)) &&
       ok;
  ok = Figure("silent_quick_pass", 1, QuickScanPlan(), {9600, tavrel::sim::Parity::None, 8, 1},
              true, SilentFloorMs(QuickScanPlan())) &&
       ok;
#ifndef TAVREL_BENCH_LINE
  if (e2e::Ser2net::Program().empty()) {
    std::fprintf(stderr, "ser2net is not installed: no network figures\n");
  } else {
    ok = Figure("ser2net_50ms_found_38400_even", 3, QuickScanPlan(),
                {38400, tavrel::sim::Parity::Even, 8, 1}, false, 0, true, 50) &&
         ok;
    ok = Figure("ser2net_50ms_found_38400_even_full_scan", 1, FullScanPlan(),
                {38400, tavrel::sim::Parity::Even, 8, 1}, false, 0, true, 50) &&
         ok;
  }
#endif
  return ok ? 0 : 1;
}
