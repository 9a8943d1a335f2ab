// CPU used by one open buffered port with nothing to do, over 10 s, as a share of one core;
// plus how long SerialClose takes while the I/O thread is still in its start delay. A
// pseudo-terminal stands in for the device. Figures one per line.
#include <cstdio>
#include <thread>

#include "pty_port.h"
#include "serial/serial.h"

using namespace tavrel::serial;

using namespace serial_test;

int main() {
  constexpr PortNumber kPort = 1;
  PortFolder folder;
  Pty pty;
  folder.Link(kPort, pty.slave());

  double closeMs = 0;
  constexpr int kCloseRounds = 10;
  for (int i = 0; i < kCloseRounds; ++i) {
    if (!SerialOpen(kPort, kPortBuffered, 4096, 9600, 0, 8, 1)) return 1;
    const auto start = Clock::now();
    SerialClose(kPort);
    closeMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  if (!SerialOpen(kPort, kPortBuffered, 4096, 9600, 0, 8, 1)) return 1;
  std::this_thread::sleep_for(milliseconds(600));  // past the start delay
  constexpr auto kWindow = std::chrono::seconds(10);
  const auto cpuBefore = ProcessCpuTime();
  const auto wallBefore = Clock::now();
  std::this_thread::sleep_for(kWindow);
  const auto cpu = ProcessCpuTime() - cpuBefore;
  const auto wall = Clock::now() - wallBefore;
  SerialClose(kPort);

  const double cpuUs = static_cast<double>(cpu.count());
  const double wallUs = std::chrono::duration<double, std::micro>(wall).count();
  std::printf("serial idle buffered port CPU: %.4f %% of one core\n", 100.0 * cpuUs / wallUs);
  std::printf("serial idle buffered port CPU time over %.1f s: %.0f us\n", wallUs / 1e6, cpuUs);
  std::printf("serial close during start delay: %.2f ms\n", closeMs / kCloseRounds);
  return 0;
}
