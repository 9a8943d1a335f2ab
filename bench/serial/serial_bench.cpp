// Cost of the byte operations of a buffered port while its I/O thread runs: SerialGetByte on
// an empty ring (what a poll mostly does) and on a ring with data, and SerialPutByte. A
// pseudo-terminal stands in for the device; a reader at its far end keeps the line moving.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

#include "pty_port.h"
#include "serial/serial.h"

using namespace tavrel::serial;

namespace {

using namespace serial_test;

constexpr PortNumber kPort = 1;
constexpr std::int32_t kSize = 4096;

struct Line {
  PortFolder folder;
  Pty pty;
  std::atomic<bool> stop{false};
  std::thread drain;  // reads whatever the port sends, so sending never stalls

  Line() {
    folder.Link(kPort, pty.slave());
    if (!SerialOpen(kPort, kPortBuffered, kSize, 38400, 0, 8, 1)) std::abort();
    std::this_thread::sleep_for(milliseconds(600));  // past the I/O thread's start delay
    drain = std::thread([this] {
      while (!stop.load()) pty.ReadFor(milliseconds(50));
    });
  }
  ~Line() {
    stop.store(true);
    drain.join();
    SerialCloseAll();
  }
};

Line* line = nullptr;

void BM_GetByteEmptyRing(benchmark::State& state) {
  std::uint8_t b;
  for (auto _ : state) benchmark::DoNotOptimize(SerialGetByte(kPort, &b));
}
BENCHMARK(BM_GetByteEmptyRing);

void BM_GetByteWithData(benchmark::State& state) {
  const auto fill = Pattern(kSize - 1, 3);
  std::uint8_t b;
  for (auto _ : state) {
    if (!SerialGetByte(kPort, &b)) {
      state.PauseTiming();
      line->pty.Write(fill);
      WaitUntil([] { return SerialRxCount(kPort) == kSize - 1; });
      state.ResumeTiming();
      SerialGetByte(kPort, &b);
    }
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_GetByteWithData)->Iterations(std::int64_t{kSize - 1} * 20);

void BM_PutByte(benchmark::State& state) {
  for (auto _ : state) {
    if (!SerialPutByte(kPort, 0x5a)) {
      state.PauseTiming();
      WaitUntil([] { return SerialTxCount(kPort) == 0; });
      state.ResumeTiming();
      SerialPutByte(kPort, 0x5a);
    }
  }
}
BENCHMARK(BM_PutByte)->Iterations(std::int64_t{kSize} * 20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto owned = std::make_unique<Line>();
  line = owned.get();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
