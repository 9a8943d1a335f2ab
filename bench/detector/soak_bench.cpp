// Many runs in one process against receivers simulated on the in-process line, to show that a
// long-lived process (the window program, a service calling the library) keeps no descriptor,
// thread or memory from one run to the next: detects, sets, runs cancelled mid-scan, ports that
// hang up mid-scan and opens that fail, mixed. Each run gets a receiver of its own, started
// before and stopped after it, so the simulator's threads come and go too.
//
//   soak_bench [RUNS]      (default 300)
//
// Printed one per line as "name value": open descriptors (/proc/self/fd), threads
// (/proc/self/status) and resident memory at the start (after one warm-up cycle, which brings
// the allocator's arenas and the like) and at the end, the outcomes counted, runs that ended
// otherwise than expected, and the slowest cancel (from Cancel to Run returning).
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "detector/detector.h"
#include "detector/receiver_port.h"
#include "detector/run.h"
#include "detector/scan_plan.h"
#include "serial/serial.h"
#include "sim/simulator.h"

using namespace tavrel::detector;
using namespace tavrel::serial;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCom = 1;
// No simulator is ever registered here: every open of it fails.
constexpr int kMissingCom = 3;

// ---- What the process holds ----------------------------------------------------------------

int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the listing's own descriptor
}

// A "Name: value" field of /proc/self/status, as a number (kB for memory).
long StatusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0)
      return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return -1;
}

void PrintHoldings(const char* when) {
  std::printf("%s_open_fds %d\n", when, OpenDescriptors());
  std::printf("%s_threads %ld\n", when, StatusField("Threads"));
  std::printf("%s_rss_kb %ld\n", when, StatusField("VmRSS"));
  std::fflush(stdout);
}

// ---- One run of each kind --------------------------------------------------------------------

enum class Kind { Detect, Set, Cancel, Lost, OpenFails };

const char* NameOf(Kind kind) {
  switch (kind) {
    case Kind::Detect:
      return "detect";
    case Kind::Set:
      return "set";
    case Kind::Cancel:
      return "cancel";
    case Kind::Lost:
      return "lost";
    case Kind::OpenFails:
      return "open_fails";
  }
  return "?";
}

// The mix of one cycle of ten runs.
constexpr Kind kCycle[] = {Kind::Detect, Kind::Set, Kind::Detect, Kind::Cancel, Kind::Lost,
                           Kind::Detect, Kind::Set, Kind::Cancel, Kind::Detect, Kind::OpenFails};

// What a run of each kind is asked, and what it must end in. Change the plan here to soak with
// the full scan (and expect runs of about half a minute each).
RunRequest RequestFor(Kind kind) {
  RunRequest request;
  request.port = static_cast<std::uint8_t>(kind == Kind::OpenFails ? kMissingCom : kCom);
  request.detectOnly = kind != Kind::Set;
  request.chosen = LineSettings{7, 0, 0, 0};  // 19200 None 8 1
  request.plan = QuickScanPlan();
  return request;
}

OutcomeKind ExpectedOf(Kind kind) {
  switch (kind) {
    case Kind::Detect:
      return OutcomeKind::Detected;
    case Kind::Set:
      return OutcomeKind::SetConfirmed;
    case Kind::Cancel:
      return OutcomeKind::Cancelled;
    case Kind::Lost:
      return OutcomeKind::PortLost;
    case Kind::OpenFails:
      return OutcomeKind::OpenFailed;
  }
  return OutcomeKind::NotFound;
}

tavrel::sim::Options ReceiverFor(Kind kind) {
  tavrel::sim::Options options;
  options.settings = {9600, tavrel::sim::Parity::None, 8, 1};
  options.keepEvents = false;  // a long run's memory must not grow by the receiver's log
  if (kind == Kind::Cancel || kind == Kind::Lost)
    options.faults.reply = tavrel::sim::ReplyFault::Silent;
  if (kind == Kind::Lost) options.faults.hangUpAfter = std::chrono::milliseconds(900);
  return options;
}

// Cancels the run a while after its scan has begun, from a thread of its own as a window's
// Cancel button or Ctrl+C would, and notes when.
class Canceller : public RunObserver {
 public:
  explicit Canceller(CancelToken& token) : token_(token) {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return started_ || done_; });
      if (done_) return;
      wake_.wait_for(lock, std::chrono::milliseconds(400), [this] { return done_; });
      if (done_) return;
      cancelledAt_ = Clock::now();
      token_.Cancel();
    });
  }
  ~Canceller() override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void OnScanStarted() override {
    std::lock_guard<std::mutex> guard(mutex_);
    started_ = true;
    wake_.notify_all();
  }
  Clock::time_point CancelledAt() {
    std::lock_guard<std::mutex> guard(mutex_);
    return cancelledAt_;
  }

 private:
  CancelToken& token_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false;
  bool done_ = false;
  Clock::time_point cancelledAt_{};
  std::thread thread_;
};

struct Tally {
  std::map<std::string, int> outcomes;
  int unexpected = 0;
  double slowestCancelMs = 0;
  double cancelMsSum = 0;
  int cancels = 0;
};

void RunOnce(Kind kind, Tally* tally) {
  std::unique_ptr<tavrel::sim::Simulator> simulator;
  if (kind != Kind::OpenFails) {
    std::string error;
    simulator = tavrel::sim::Simulator::StartInProcess(kCom, ReceiverFor(kind), &error);
    if (!simulator) {
      std::fprintf(stderr, "simulator: %s\n", error.c_str());
      std::exit(2);
    }
  }
  const RunRequest request = RequestFor(kind);
  CancelToken token;
  Outcome outcome;
  Clock::time_point returned;
  Clock::time_point cancelledAt{};
  {
    LiveReceiverPort port;
    Detector detector(port);
    if (kind == Kind::Cancel) {
      Canceller canceller(token);
      outcome = detector.Run(request, &canceller, &token);
      returned = Clock::now();
      cancelledAt = canceller.CancelledAt();
    } else {
      outcome = detector.Run(request, nullptr, &token);
      returned = Clock::now();
    }
  }
  // As the programs do when a run is over: the port goes before its receiver.
  SerialCloseAll();
  if (simulator) simulator->Stop();

  ++tally->outcomes[NameOf(kind) +
                    std::string(outcome.kind == ExpectedOf(kind) ? "_as_expected" : "_otherwise")];
  if (outcome.kind != ExpectedOf(kind)) {
    ++tally->unexpected;
    std::fprintf(stderr, "a %s run ended as outcome %d\n", NameOf(kind),
                 static_cast<int>(outcome.kind));
  }
  if (kind == Kind::Cancel && cancelledAt != Clock::time_point{}) {
    const double ms = std::chrono::duration<double, std::milli>(returned - cancelledAt).count();
    tally->slowestCancelMs = std::max(tally->slowestCancelMs, ms);
    tally->cancelMsSum += ms;
    ++tally->cancels;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  if (runs < 1) {
    std::fprintf(stderr, "usage: %s [RUNS]\n", argv[0]);
    return 2;
  }
  constexpr int kCycleLength = static_cast<int>(std::size(kCycle));
  PrintHoldings("before");
  Tally warmUp;
  for (Kind kind : kCycle) RunOnce(kind, &warmUp);
  PrintHoldings("start");

  Tally tally;
  const Clock::time_point begun = Clock::now();
  for (int i = 0; i < runs; ++i) {
    RunOnce(kCycle[i % kCycleLength], &tally);
    if ((i + 1) % 50 == 0) {
      std::fprintf(stderr, "%d runs, %.0f s\n", i + 1,
                   std::chrono::duration<double>(Clock::now() - begun).count());
    }
  }
  PrintHoldings("end");
  std::printf("runs %d\n", runs);
  std::printf("seconds %.1f\n", std::chrono::duration<double>(Clock::now() - begun).count());
  for (const auto& [name, count] : tally.outcomes) std::printf("%s %d\n", name.c_str(), count);
  std::printf("unexpected_outcomes %d\n", tally.unexpected);
  std::printf("cancels %d\n", tally.cancels);
  std::printf("slowest_cancel_ms %.1f\n", tally.slowestCancelMs);
  std::printf("mean_cancel_ms %.1f\n", tally.cancels > 0 ? tally.cancelMsSum / tally.cancels : 0.0);
  return 0;
}
