// Prints one figure per line: "name value unit".
//   line_model_ns_per_char        send and sample one character (38400 Even 8 2 both ends)
//   line_model_mismatch_ns_per_char  the same when the receiver is at 9600 None 8 1
//   sim_idle_cpu_percent          a simulator on the in-process line with nothing to do
//   sim_pty_idle_cpu_percent      a simulator on a pty that nobody has open
//   sim_busy_cpu_percent          a simulator answering a probe every 20 ms at 38400 baud
//   sim_flood_cpu_percent         a simulator flooding a reader at 38400 baud
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "sim/inprocess_line.h"
#include "sim/line_model.h"
#include "sim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double LineModelNsPerChar(const tavrel::sim::LineSettings& tx,
                          const tavrel::sim::LineSettings& rx) {
  constexpr int kChars = 500'000;
  tavrel::sim::Wire wire;
  tavrel::sim::UartTransmitter transmitter(&wire);
  tavrel::sim::UartReceiver receiver;
  tavrel::sim::Nanos t = 0;
  unsigned sink = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kChars; ++i) {
    t = transmitter.Send(static_cast<std::uint8_t>(i * 37), t, tx);
    while (auto c = receiver.Next(wire, t, rx)) sink += c->value;
    wire.ForgetBefore(receiver.HuntFrom());
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  if (sink == 1) std::printf("#\n");  // keeps the loop from being optimised away
  return ns / kChars;
}

// CPU share of the whole process while `work` runs for `seconds`.
template <typename Work>
double CpuPercent(double seconds, Work&& work) {
  const double cpu0 = CpuSeconds();
  const auto wall0 = Clock::now();
  work(seconds);
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  return 100.0 * (CpuSeconds() - cpu0) / wall;
}

}  // namespace

int main() {
  const tavrel::sim::LineSettings fast{38400, tavrel::sim::Parity::Even, 8, 2};
  const tavrel::sim::LineSettings slow{9600, tavrel::sim::Parity::None, 8, 1};
  std::printf("line_model_ns_per_char %.1f ns\n", LineModelNsPerChar(fast, fast));
  std::printf("line_model_mismatch_ns_per_char %.1f ns\n", LineModelNsPerChar(fast, slow));

  tavrel::sim::Options options;
  options.settings = fast;
  options.keepEvents = false;
  std::string error;
  {
    auto simulator = tavrel::sim::Simulator::StartInProcess(1, options, &error);
    if (!simulator) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::printf("sim_idle_cpu_percent %.2f %%\n",
                CpuPercent(3.0, [](double s) { std::this_thread::sleep_for(s * 1s); }));

    auto port = tavrel::sim::PcPort::Open("COM1");
    port->SetLine(fast);
    const std::uint8_t probe[] = {0x10, 0x1F, 0x10, 0x03};
    std::printf("sim_busy_cpu_percent %.2f %%\n", CpuPercent(3.0, [&](double s) {
                  const auto end = Clock::now() + s * 1s;
                  std::uint8_t buffer[256];
                  while (Clock::now() < end) {
                    port->Write(probe, 4);
                    std::this_thread::sleep_for(20ms);
                    while (port->Read(buffer, sizeof buffer) > 0) {
                    }
                  }
                }));

    tavrel::sim::Faults flood;
    flood.flood = true;
    simulator->SetFaults(flood);
    std::printf("sim_flood_cpu_percent %.2f %%\n", CpuPercent(3.0, [&](double s) {
                  const auto end = Clock::now() + s * 1s;
                  std::uint8_t buffer[4096];
                  while (Clock::now() < end) {
                    std::this_thread::sleep_for(100ms);
                    while (port->Read(buffer, sizeof buffer) > 0) {
                    }
                  }
                }));
  }
  {
    auto simulator = tavrel::sim::Simulator::StartOnPty(options, &error);
    if (!simulator) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::printf("sim_pty_idle_cpu_percent %.2f %%\n",
                CpuPercent(3.0, [](double s) { std::this_thread::sleep_for(s * 1s); }));
  }
  return 0;
}
