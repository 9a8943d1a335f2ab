// Runs on several ports at once. Nothing is shared between the runs but the serial library's
// port table, whose ports each have their own lock and I/O thread: every run is a RunOnePort of
// its own (its own port object, link record and ReceiverFound) with its own cancel token, on a
// thread of its own.
#include "cli/many_ports.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "cli/output.h"
#include "cli/platform.h"
#include "cli/port_listing.h"
#include "cli/port_run.h"
#include "cli/progress_display.h"

namespace tavrel::cli {

using namespace tavrel::detector;
using namespace tavrel::present;

namespace {

// The ports to run, in port order: those --port named, or with --all every one whose device
// is present, as the ports listing sees it.
std::vector<int> PortsToRun(const Options& options) {
  if (!options.all) return options.comNumbers;
  std::vector<int> ports;
  for (int n = kFirstCom; n <= kLastCom; ++n) {
    if (DescribePort(n).present) ports.push_back(n);
  }
  return ports;
}

struct PortRun {
  PortRunRequest request;
  RunReport report;
  CancelToken cancel;
};

// While it lives, Ctrl+C (which cancels `stop`) cancels every run's own token.
class StopEveryRun {
 public:
  StopEveryRun(CancelToken& stop, std::vector<PortRun>& runs)
      : stop_(stop), thread_([this, &runs] {
          while (!stop_.SleepFor(60 * 60 * 1000)) {
          }
          if (ended_.load()) return;
          for (PortRun& run : runs) run.cancel.Cancel();
        }) {}
  ~StopEveryRun() {
    ended_ = true;
    stop_.Cancel();
    thread_.join();
  }
  StopEveryRun(const StopEveryRun&) = delete;
  StopEveryRun& operator=(const StopEveryRun&) = delete;

 private:
  CancelToken& stop_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// Runs port i, shown on line i of the display, unless the runs were stopped before its turn
// came: then it is never opened and nothing is sent.
void RunOne(PortRun& run, std::size_t i, ProgressDisplay& display, const CancelToken& stop) {
  if (stop.Cancelled()) {
    run.report.outcome.kind = OutcomeKind::Cancelled;
  } else {
    display.Began(i);
    const PortRunResult result = RunOnePort(run.request, display.Observer(i), &run.cancel);
    run.report.outcome = result.outcome;
    run.report.seconds = result.seconds;
  }
  display.Ended(i, PortLine(run.report));
}

// Runs them all, at most `jobs` at once, in port order; returns the signal that stopped them
// (0: none did).
int RunAll(std::vector<PortRun>& runs, std::size_t jobs, ProgressDisplay& display) {
  CancelToken stop;
  InterruptWatch interrupts(stop);
  {
    const StopEveryRun stopEveryRun(stop, runs);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < jobs; ++w) {
      workers.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < runs.size();) {
          RunOne(runs[i], i, display, stop);
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
  }
  display.Finish();
  return interrupts.StopSignal();
}

}  // namespace

int RunManyPorts(const Options& options) {
  const std::vector<int> ports = PortsToRun(options);
  if (ports.empty()) {
    Print(
        "tavrel-cli: --all found no port whose device is present ('tavrel-cli ports' lists "
        "them).\n");
    if (options.json && !Emit(ManyPortsJson({}))) return kExitOutputFailed;
    return ManyPortsExitStatus({}, 0);
  }

  std::vector<PortRun> runs(ports.size());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    runs[i].request = RequestFor(options, ports[i]);
    runs[i].report = ReportFor(options, ports[i]);
    names.push_back(runs[i].report.port);
  }
  const std::size_t jobs =
      options.jobs > 0 ? std::min<std::size_t>(static_cast<std::size_t>(options.jobs), runs.size())
                       : runs.size();
  ProgressDisplay display(stderr, !options.quiet && StderrIsTerminal() && StderrTakesCursorMoves(),
                          names);
  const int stopSignal = RunAll(runs, jobs, display);

  std::vector<RunReport> reports;
  for (PortRun& run : runs) {
    if (run.report.outcome.kind == OutcomeKind::Cancelled) run.report.stopSignal = stopSignal;
    reports.push_back(run.report);
  }
  const bool written = Emit(options.json ? ManyPortsJson(reports) : ManyPortsText(reports));
  if (stopSignal != 0) {
    Print("tavrel-cli: interrupted; every port is closed and nothing more was sent.\n");
  }
  if (!written) return kExitOutputFailed;
  return ManyPortsExitStatus(reports, stopSignal);
}

}  // namespace tavrel::cli
