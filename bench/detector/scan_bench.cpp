// Figures of a real scan over a pseudo-terminal, with the receiver simulator in a child
// process so that its work is not counted as ours:
//   - scan duration against the floor of fixed waits (no answer; receiver at 9600 None 8 1),
//     split by baud rate: below 1200 baud against the floor of the wire time the probes and a
//     reply need, from 1200 up against the floor of the fixed waits alone,
//   - process CPU time over a no-answer scan as a share of wall time,
//   - operator new calls made while the scan runs.
// Printed one per line as "name value".
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <new>
#include <string>

#include "detector/detector.h"
#include "detector/receiver_port.h"
#include "detector/wire_timing.h"
#include "present/detector_controller.h"
#include "serial/serial.h"
#include "sim/simulator.h"
#include "tests/support/temp_config_dir.h"

using namespace tavrel::detector;
using namespace tavrel::present;
using namespace tavrel::serial;

namespace {

// --- Allocation counting --------------------------------------------------------------
//
// Every heap allocation goes through malloc, calloc or realloc (operator new included, below),
// which this program takes over from the C library; operator new calls are counted apart.

struct Counters {
  std::atomic<long> atOpen{0};     // on the scan's thread, inside the port open
  std::atomic<long> afterOpen{0};  // on the scan's thread, from the open to the Results window
  std::atomic<long> otherThreads{0};
  void Reset() { atOpen = afterOpen = otherThreads = 0; }
};

std::atomic<bool> counting{false};
Counters heapAllocs;
Counters newCalls;
// Sizes of the first heap allocations of the open, to tell the port's blocks from the rest.
constexpr int kOpenSizesKept = 16;
std::size_t openSizes[kOpenSizesKept];
thread_local bool onScanThread = false;
thread_local bool inOpen = false;

void Count(Counters& counters, std::size_t size, bool keepSize) {
  if (!counting.load(std::memory_order_relaxed)) return;
  if (!onScanThread) {
    counters.otherThreads.fetch_add(1, std::memory_order_relaxed);
  } else if (inOpen) {
    const long n = counters.atOpen.fetch_add(1, std::memory_order_relaxed);
    if (keepSize && n < kOpenSizesKept) openSizes[n] = size;
  } else {
    counters.afterOpen.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size) {
  Count(heapAllocs, size, true);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  Count(heapAllocs, count * size, true);
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  Count(heapAllocs, size, true);
  return __libc_realloc(p, size);
}
}

// This operator new takes its memory from malloc, so free is its matching release; the
// compiler cannot see that pairing through the replaced operators.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  Count(newCalls, size, false);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// --- Windows that only note when the Results window opens ----------------------------

class BenchWindows : public DetectorWindows {
 public:
  explicit BenchWindows(int portItem) : portItem_(portItem) {}
  std::chrono::steady_clock::time_point resultsAt;
  double cpuAtResults = 0;
  bool failed = false;
  std::string baud;

  int SelectedPortItem() override { return portItem_; }
  bool DetectSettingsChosen() override { return true; }
  int BaudRateItem() override { return 6; }
  int DataBitsItem() override { return 0; }
  int ParityItem() override { return 0; }
  int StopBitsItem() override { return 0; }
  void SetOkEnabled(bool) override {}
  void SetBusyCursor(bool) override {}
  void ShowWarning(const char* text, const char*, const char* detail) override {
    std::fprintf(stderr, "%s %s\n", text, detail);
  }
  void SetPanelVisible(OutcomePanel panel, bool visible) override {
    if (panel == OutcomePanel::Fail) failed = visible;
  }
  void SetValueText(ValuePanel panel, const char* text) override {
    if (panel == ValuePanel::BaudRate) baud = text;
  }
  void ShowResults() override;

 private:
  int portItem_;
};

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BenchWindows::ShowResults() {
  counting = false;
  resultsAt = std::chrono::steady_clock::now();
  cpuAtResults = ProcessCpuSeconds();
}

// A live port of its own, made before the forwarding port that wraps it.
struct OwnLivePort {
  LiveReceiverPort live;
};

// The live port, with the open marked so that its allocations are told apart.
class MarkedPort : private OwnLivePort, public ForwardingReceiverPort {
 public:
  // The marks are reserved up front so that taking them counts no allocation of the scan's.
  MarkedPort() : ForwardingReceiverPort(live) { starts.reserve(64); }
  // When each combination began (its Configure), with its settings.
  struct Start {
    std::chrono::steady_clock::time_point at;
    std::int32_t baud, parity, stop;
  };
  std::vector<Start> starts;
  bool Configure(PortNumber port, std::int32_t baudRate, std::int32_t parity, std::int32_t dataBits,
                 std::int32_t stopBits) override {
    starts.push_back({std::chrono::steady_clock::now(), baudRate, parity, stopBits});
    return ForwardingReceiverPort::Configure(port, baudRate, parity, dataBits, stopBits);
  }
  bool OpenLink(PortNumber port, std::int32_t baudRate, std::int32_t dataBits, std::uint8_t parity,
                std::uint8_t stopBits) override {
    inOpen = true;
    const bool ok = ForwardingReceiverPort::OpenLink(port, baudRate, dataBits, parity, stopBits);
    inOpen = false;
    return ok;
  }
};

// A simulator in a child process, offered as COM<n> in configDir. The child lives until the
// parent closes its end of the pipe.
struct ChildSimulator {
  pid_t pid = -1;
  int stopFd = -1;
};

ChildSimulator StartChild(int comNumber, const std::string& configDir,
                          const tavrel::sim::Options& options) {
  int ready[2];
  int stop[2];
  if (pipe(ready) != 0 || pipe(stop) != 0) std::exit(2);
  const pid_t pid = fork();
  if (pid < 0) std::exit(2);
  if (pid == 0) {
    close(ready[0]);
    close(stop[1]);
    std::string error;
    auto simulator = tavrel::sim::Simulator::StartOnPty(options, &error);
    if (!simulator || !simulator->OfferAsCom(comNumber, configDir, &error)) {
      std::fprintf(stderr, "simulator: %s\n", error.c_str());
      _exit(1);
    }
    const char ok = 1;
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    char byte;
    while (read(stop[0], &byte, 1) > 0) {
    }
    simulator->Stop();
    _exit(0);
  }
  close(ready[1]);
  close(stop[0]);
  char byte = 0;
  if (read(ready[0], &byte, 1) != 1 || byte != 1) {
    std::fprintf(stderr, "simulator did not start\n");
    std::exit(2);
  }
  close(ready[0]);
  return {pid, stop[1]};
}

void StopChild(const ChildSimulator& child) {
  close(child.stopFd);
  int status = 0;
  waitpid(child.pid, &status, 0);
}

struct ScanFigures {
  double wallMs;
  double cpuSeconds;
  bool failed;
  std::string baud;
  std::map<std::int32_t, double> msPerBaud;     // each rate's combinations, start to next start
  std::map<std::int32_t, double> floorPerBaud;  // the wire floor of the same combinations
  double msFrom1200 = 0;                        // from the first 1200 combination to the results
  int combinationsFrom1200 = 0;
};

// The least a combination that gets no answer can take: the purges and settles (80 ms), then
// the later of the five 100 ms polls and the moment a reply to the fifth probe would have begun
// to arrive, with the probes leaving one after another at the line's pace and the answer delay
// and the port's latency counted as the scan counts them.
double CombinationFloorMs(std::int32_t baud, std::int32_t parity, std::int32_t stop, int latency) {
  const LineTiming timing = TimingOf(baud, parity, 8, stop);
  const double probe = static_cast<double>(WireMicros(timing, kProbeFrameBytes)) / 1000.0;
  double lastGone = 0;
  for (int k = 0; k < 5; ++k) lastGone = std::max(lastGone, 100.0 * k) + probe;
  LineTiming theirs = timing;
  theirs.charBits += 1;
  const double firstReplyChar = static_cast<double>(WireMicros(theirs, 1)) / 1000.0;
  return 80 + std::max(500.0, lastGone + kAnswerDelayMs + latency + firstReplyChar);
}

ScanFigures RunScan(int portItem) {
  BenchWindows windows(portItem);
  MarkedPort port;
  DetectorController controller(windows, port);
  heapAllocs.Reset();
  newCalls.Reset();
  onScanThread = true;
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  counting = true;
  controller.Button_OKClick();
  counting = false;
  const double wall = std::chrono::duration<double, std::milli>(windows.resultsAt - t0).count();
  ScanFigures figures{wall, windows.cpuAtResults - cpu0, windows.failed, windows.baud, {}, {}};
  const int latency = SerialRxLatencyMs(static_cast<PortNumber>(portItem + 1));
  for (std::size_t i = 0; i < port.starts.size(); ++i) {
    const MarkedPort::Start& s = port.starts[i];
    const auto end = i + 1 < port.starts.size() ? port.starts[i + 1].at : windows.resultsAt;
    figures.msPerBaud[s.baud] += std::chrono::duration<double, std::milli>(end - s.at).count();
    figures.floorPerBaud[s.baud] += CombinationFloorMs(s.baud, s.parity, s.stop, latency);
    if (s.baud >= 1200) {
      if (figures.combinationsFrom1200 == 0) {
        figures.msFrom1200 =
            std::chrono::duration<double, std::milli>(windows.resultsAt - s.at).count();
      }
      ++figures.combinationsFrom1200;
    }
  }
  return figures;
}

}  // namespace

int main() {
  const test_support::TempConfigDir config;
  const std::string& configDir = config.path();

  // Both children are forked before this process starts any thread.
  tavrel::sim::Options silent;
  silent.faults.reply = tavrel::sim::ReplyFault::Silent;
  tavrel::sim::Options at9600;
  at9600.settings = {9600, tavrel::sim::Parity::None, 8, 1};
  const ChildSimulator silentChild = StartChild(1, configDir, silent);
  const ChildSimulator answeringChild = StartChild(2, configDir, at9600);

  struct AllocFigures {
    long heapAtOpen, heapAfterOpen, heapOther, newAtOpen, newAfterOpen, newOther;
    std::string openSizes;
  };
  const auto allocFigures = [] {
    std::string sizes;
    for (long i = 0; i < std::min<long>(heapAllocs.atOpen, kOpenSizesKept); ++i)
      sizes += (i ? "," : "") + std::to_string(openSizes[i]);
    return AllocFigures{heapAllocs.atOpen,
                        heapAllocs.afterOpen,
                        heapAllocs.otherThreads,
                        newCalls.atOpen,
                        newCalls.afterOpen,
                        newCalls.otherThreads,
                        sizes};
  };
  const ScanFigures none = RunScan(0);
  const AllocFigures noneAllocs = allocFigures();
  const ScanFigures found = RunScan(1);
  const AllocFigures foundAllocs = allocFigures();

  SerialCloseAll();
  // The later child holds a copy of the earlier one's pipe, so it goes first.
  StopChild(answeringChild);
  StopChild(silentChild);

  if (!none.failed || found.failed || found.baud != "9600") {
    std::fprintf(stderr, "unexpected outcome: no-answer failed=%d, 9600 found=%s\n", none.failed,
                 found.failed ? "none" : found.baud.c_str());
    return 1;
  }
  // The floors of the fixed waits alone: 580 ms a combination, and a find at its first poll.
  std::printf("no_answer_scan_ms %.0f\n", none.wallMs);
  for (const auto& [baud, ms] : none.msPerBaud) {
    std::printf("no_answer_%d_baud_ms %.0f\n", baud, ms);
    std::printf("no_answer_%d_baud_wire_floor_ms %.0f\n", baud, none.floorPerBaud.at(baud));
    std::printf("no_answer_%d_baud_over_wire_floor %.4f\n", baud, ms / none.floorPerBaud.at(baud));
  }
  const double fixedFloorFrom1200 = 580.0 * none.combinationsFrom1200;
  std::printf("no_answer_from_1200_ms %.0f\n", none.msFrom1200);
  std::printf("no_answer_from_1200_fixed_floor_ms %.0f\n", fixedFloorFrom1200);
  std::printf("no_answer_from_1200_over_fixed_floor %.4f\n", none.msFrom1200 / fixedFloorFrom1200);
  std::printf("found_9600_scan_ms %.0f\n", found.wallMs);
  // Combination 37: 18 combinations from 1200 baud on, then 80 ms and the first 100 ms poll.
  const double findFloorFrom1200 = 580.0 * (found.combinationsFrom1200 - 1) + 80 + 100;
  std::printf("found_9600_from_1200_ms %.0f\n", found.msFrom1200);
  std::printf("found_9600_from_1200_fixed_floor_ms %.0f\n", findFloorFrom1200);
  std::printf("found_9600_from_1200_over_fixed_floor %.4f\n", found.msFrom1200 / findFloorFrom1200);
  std::printf("no_answer_cpu_ms %.1f\n", none.cpuSeconds * 1000);
  std::printf("no_answer_cpu_share_percent %.3f\n", 100.0 * none.cpuSeconds * 1000 / none.wallMs);
  for (const auto& [name, a] : {std::pair{"no_answer", noneAllocs}, {"found_9600", foundAllocs}}) {
    std::printf("%s_heap_allocs_at_open %ld\n", name, a.heapAtOpen);
    std::printf("%s_heap_alloc_sizes_at_open %s\n", name, a.openSizes.c_str());
    std::printf("%s_heap_allocs_scan_thread_after_open %ld\n", name, a.heapAfterOpen);
    std::printf("%s_heap_allocs_other_threads %ld\n", name, a.heapOther);
    std::printf("%s_operator_new_at_open %ld\n", name, a.newAtOpen);
    std::printf("%s_operator_new_scan_thread_after_open %ld\n", name, a.newAfterOpen);
    std::printf("%s_operator_new_other_threads %ld\n", name, a.newOther);
  }
  return 0;
}
