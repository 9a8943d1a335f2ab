// Figures of a real scan over a pseudo-terminal, with the receiver simulator in a child
// process so that its work is not counted as ours:
//   - scan duration against the floor of fixed waits (no answer; receiver at 9600 None 8 1),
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
#include <new>
#include <string>

#include "detector/detector.h"
#include "detector/receiver_port.h"
#include "serial/serial.h"
#include "sim/simulator.h"
#include "tests/support/temp_config_dir.h"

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
  void ShowWarning(const char* text, const char*) override { std::fprintf(stderr, "%s\n", text); }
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

// The live port, with the open marked so that its allocations are told apart.
class MarkedPort : public ForwardingReceiverPort {
 public:
  MarkedPort() : ForwardingReceiverPort(LiveReceiverPort()) {}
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
                          const sim::Options& options) {
  int ready[2];
  int stop[2];
  if (pipe(ready) != 0 || pipe(stop) != 0) std::exit(2);
  const pid_t pid = fork();
  if (pid < 0) std::exit(2);
  if (pid == 0) {
    close(ready[0]);
    close(stop[1]);
    std::string error;
    auto simulator = sim::Simulator::StartOnPty(options, &error);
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
};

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
  return {wall, windows.cpuAtResults - cpu0, windows.failed, windows.baud};
}

}  // namespace

int main() {
  const test_support::TempConfigDir config;
  const std::string& configDir = config.path();

  // Both children are forked before this process starts any thread.
  sim::Options silent;
  silent.faults.reply = sim::ReplyFault::Silent;
  sim::Options at9600;
  at9600.settings = {9600, sim::Parity::None, 8, 1};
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
  std::printf("no_answer_scan_ms %.0f\n", none.wallMs);
  std::printf("no_answer_floor_ms 31320\n");
  std::printf("no_answer_measured_over_floor %.4f\n", none.wallMs / 31320.0);
  std::printf("found_9600_scan_ms %.0f\n", found.wallMs);
  std::printf("found_9600_floor_ms 21060\n");
  std::printf("found_9600_measured_over_floor %.4f\n", found.wallMs / 21060.0);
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
