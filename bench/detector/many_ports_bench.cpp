// Eight receivers at once: eight detections side by side in one process, one Detector per port
// on its own thread (as tavrel-cli runs several ports), against the time of the slowest of them
// run alone. Goal: all eight within 1.15 times the slowest alone. Also the CPU over each run.
//
//   many_ports_bench pty       eight pseudo-terminals, each to its own simulator, 110 to 38400
//   many_ports_bench ser2net   the same eight behind one ser2net instance on loopback
//   many_ports_line_bench      the in-process line (built apart: it replaces the OS's serial
//                              devices), where the receivers use parity too
//
// The simulators run in this process, so the CPU figures are the whole: the eight runs, their
// ports' I/O threads and the eight simulators (ser2net's own CPU is not counted).
// Printed one per line as "name value".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "detector/detector.h"
#include "detector/receiver_port.h"
#include "serial/serial.h"
#include "sim/simulator.h"
#include "tests/support/temp_config_dir.h"
#ifndef TAVREL_MANY_PORTS_LINE
#include "tests/e2e/ser2net_fixture.h"
#endif

using namespace tavrel::detector;
using namespace tavrel::serial;

namespace {

using Clock = std::chrono::steady_clock;
using tavrel::sim::Parity;

constexpr int kPorts = 8;

// The receivers, COM 1 to COM 8. Over a pty the receiver takes the PC's parity for its own, so
// there they differ by baud rate alone; the in-process line tells parity apart too.
tavrel::sim::LineSettings ReceiverOf(int index, bool line) {
  static const int kRates[kPorts] = {110, 300, 600, 1200, 2400, 4800, 9600, 38400};
  static const Parity kParities[kPorts] = {Parity::Odd,  Parity::Even, Parity::None, Parity::Odd,
                                           Parity::Even, Parity::None, Parity::Odd,  Parity::Even};
  static const int kStops[kPorts] = {1, 2, 1, 2, 1, 1, 2, 1};
  if (!line) return {kRates[index], Parity::None, 8, 1};
  return {kRates[index], kParities[index], 8, kStops[index]};
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct PortResult {
  Outcome outcome;
  double seconds = 0;
};

// Detects on each of `coms` at once, one thread each; returns when all have ended.
std::vector<PortResult> DetectAtOnce(const std::vector<int>& coms) {
  std::vector<PortResult> results(coms.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < coms.size(); ++i) {
    threads.emplace_back([&, i] {
      const Clock::time_point start = Clock::now();
      LiveReceiverPort port;
      Detector detector(port);
      RunRequest request;
      request.port = static_cast<PortNumber>(coms[i]);
      results[i].outcome = detector.Run(request, nullptr, nullptr);
      results[i].seconds = std::chrono::duration<double>(Clock::now() - start).count();
      SerialClose(request.port);
    });
  }
  for (std::thread& t : threads) t.join();
  return results;
}

std::string Found(const Outcome& outcome) {
  if (outcome.kind != OutcomeKind::Detected) return "not_found";
  const LineSettings& s = outcome.found;
  return std::string(SettingTextTable[s.BaudIndex]) + "_" +
         SettingTextTable[kParityTextBase + s.ParityIndex] + "_" +
         SettingTextTable[kDataBitsTextBase + s.DataBitsIndex] + "_" +
         SettingTextTable[kStopBitsTextBase + s.StopBitsIndex];
}

int Measure(const std::string& way) {
  const bool line = way == "line";
  test_support::TempConfigDir config;
  std::vector<std::unique_ptr<tavrel::sim::Simulator>> receivers;
  std::vector<std::string> devices;
  std::string error;
  for (int i = 0; i < kPorts; ++i) {
    tavrel::sim::Options options;
    options.settings = ReceiverOf(i, line);
    options.keepEvents = false;
    std::unique_ptr<tavrel::sim::Simulator> receiver =
        line ? tavrel::sim::Simulator::StartInProcess(i + 1, options, &error)
             : tavrel::sim::Simulator::StartOnPty(options, &error);
    if (!receiver) {
      std::fprintf(stderr, "%s: %s\n", way.c_str(), error.c_str());
      return 1;
    }
    if (way == "pty" && !receiver->OfferAsCom(i + 1, config.path(), &error)) {
      std::fprintf(stderr, "%s: %s\n", way.c_str(), error.c_str());
      return 1;
    }
    devices.push_back(receiver->DevicePath());
    receivers.push_back(std::move(receiver));
  }
#ifndef TAVREL_MANY_PORTS_LINE
  std::unique_ptr<e2e::Ser2net> server;
  if (way == "ser2net") {
    server = e2e::Ser2net::StartMany(devices, &error);
    if (!server) {
      std::fprintf(stderr, "%s: %s\n", way.c_str(), error.c_str());
      return 1;
    }
    for (int i = 0; i < kPorts; ++i) {
      e2e::MapComToUrl(config.path(), i + 1, server->Url(static_cast<std::size_t>(i)));
    }
  }
#endif

  std::vector<int> coms;
  for (int i = 0; i < kPorts; ++i) coms.push_back(i + 1);
  double cpu = CpuSeconds();
  Clock::time_point start = Clock::now();
  const std::vector<PortResult> all = DetectAtOnce(coms);
  const double allSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double allCpu = CpuSeconds() - cpu;

  std::size_t slowest = 0;
  bool everyFound = true;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const tavrel::sim::LineSettings r = ReceiverOf(static_cast<int>(i), line);
    std::string receiver = tavrel::sim::ToString(r);
    for (char& c : receiver) c = c == ' ' ? '_' : c;
    std::printf("many_ports.%s.com%zu_%s_seconds %.2f\n", way.c_str(), i + 1, receiver.c_str(),
                all[i].seconds);
    std::printf("many_ports.%s.com%zu_found %s\n", way.c_str(), i + 1,
                Found(all[i].outcome).c_str());
    everyFound = everyFound && all[i].outcome.kind == OutcomeKind::Detected;
    if (all[i].seconds > all[slowest].seconds) slowest = i;
  }

  cpu = CpuSeconds();
  start = Clock::now();
  const std::vector<PortResult> alone = DetectAtOnce({coms[slowest]});
  const double aloneSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double aloneCpu = CpuSeconds() - cpu;

  std::printf("many_ports.%s.all8_seconds %.2f\n", way.c_str(), allSeconds);
  std::printf("many_ports.%s.slowest_alone_com%zu_seconds %.2f\n", way.c_str(), slowest + 1,
              aloneSeconds);
  std::printf("many_ports.%s.ratio_all8_to_slowest_alone %.3f\n", way.c_str(),
              allSeconds / aloneSeconds);
  std::printf("many_ports.%s.all8_cpu_seconds %.2f\n", way.c_str(), allCpu);
  std::printf("many_ports.%s.all8_cpu_percent_of_one_core %.1f\n", way.c_str(),
              100.0 * allCpu / allSeconds);
  std::printf("many_ports.%s.slowest_alone_cpu_seconds %.2f\n", way.c_str(), aloneCpu);
  std::printf("many_ports.%s.slowest_alone_cpu_percent_of_one_core %.1f\n", way.c_str(),
              100.0 * aloneCpu / aloneSeconds);
  std::printf("many_ports.%s.all8_found_each_own %s\n", way.c_str(), everyFound ? "yes" : "no");
  std::fflush(stdout);
  SerialCloseAll();
  return everyFound && alone[0].outcome.kind == OutcomeKind::Detected ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef TAVREL_MANY_PORTS_LINE
  (void)argc;
  (void)argv;
  return Measure("line");
#else
  const std::string way = argc > 1 ? argv[1] : "pty";
  if (way != "pty" && way != "ser2net") {
    std::fprintf(stderr, "usage: %s [pty|ser2net]\n", argv[0]);
    return 2;
  }
  return Measure(way);
#endif
}
