// Runs on several ports at once. Nothing is shared between the runs but the serial library's
// port table, whose ports each have their own lock and I/O thread: every run has its own port
// object (and so its own link record and ReceiverFound), its own Detector and its own cancel
// token, on a thread of its own.
#include "cli/many_ports.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/many_progress.h"
#include "cli/output.h"
#include "cli/platform.h"
#include "cli/port_listing.h"
#include "detector/detector.h"
#include "detector/receiver_port.h"
#include "detector/remembered_settings.h"
#include "serial/serial.h"

namespace cli {

namespace {

// Standard output, checked: a write that fails is said once on standard error.
bool EmitChecked(const std::string& text) {
  std::string error;
  if (WriteAll(stdout, text, &error)) return true;
  std::fputs(OutputFailureLine(error).c_str(), stderr);
  return false;
}

void Print(std::FILE* out, const std::string& text) {
  std::fputs(text.c_str(), out);
  std::fflush(out);
}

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
  RunRequest request;
  RunReport report;
  CancelToken cancel;
};

}  // namespace

int RunManyPorts(const Options& options) {
  const std::vector<int> ports = PortsToRun(options);
  if (ports.empty()) {
    Print(stderr,
          "tavrel-cli: --all found no port whose device is present ('tavrel-cli ports' lists "
          "them).\n");
    if (options.json && !EmitChecked(ManyPortsJson({}))) return kExitOutputFailed;
    return ManyPortsExitStatus({}, 0);
  }

  const bool set = options.command == Command::Set;
  // What each port's receiver answered at last time, so that each quick scan tries it first.
  const RememberedSettings memory(RememberedSettings::DefaultPath());
  std::vector<PortRun> runs(ports.size());
  std::vector<std::string> names;
  std::vector<RunRequest> requests;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    PortRun& run = runs[i];
    run.request.port = static_cast<PortNumber>(ports[i]);
    run.request.detectOnly = !set;
    if (set) run.request.chosen = options.chosen;
    const std::string key = RememberedPortName(ports[i]);
    std::string note;
    if (options.forget && !memory.Forget(key, &note)) {
      Print(stderr, "tavrel-cli: note: could not forget the settings remembered for " + key + ": " +
                        note + "\n");
    }
    run.request.plan =
        PlanForPort(options.full ? ScanKind::Full : ScanKind::Quick, memory, key, &note);
    // One note about the file is enough for all the ports.
    if (!note.empty() && i == 0) Print(stderr, "tavrel-cli: note: " + note + "\n");
    run.report.set = set;
    run.report.port = "COM" + std::to_string(ports[i]);
    run.report.device = DescribePort(ports[i]).device;
    names.push_back(run.report.port);
    requests.push_back(run.request);
  }
  const std::size_t jobs =
      options.jobs > 0 ? std::min<std::size_t>(static_cast<std::size_t>(options.jobs), runs.size())
                       : runs.size();

  // Ctrl+C cancels this token; one thread passes that on to every run's own.
  CancelToken stop;
  std::atomic<bool> allEnded{false};
  int stopSignal = 0;
  {
    InterruptWatch interrupts(stop);
    std::thread fanOut([&] {
      while (!stop.SleepFor(60 * 60 * 1000)) {
      }
      if (allEnded.load()) return;
      for (PortRun& run : runs) run.cancel.Cancel();
    });
    {
      ManyProgressDisplay progress(stderr,
                                   !options.quiet && StderrIsTerminal() && StderrTakesCursorMoves(),
                                   names, requests);
      std::atomic<std::size_t> next{0};
      std::vector<std::thread> workers;
      for (std::size_t w = 0; w < jobs; ++w) {
        workers.emplace_back([&] {
          for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= runs.size()) return;
            PortRun& run = runs[i];
            if (stop.Cancelled()) {
              // Stopped before its turn came: never opened, nothing sent.
              run.report.outcome.kind = OutcomeKind::Cancelled;
              progress.Ended(i, run.report);
              continue;
            }
            progress.Began(i);
            const auto start = std::chrono::steady_clock::now();
            LiveReceiverPort port;
            Detector detector(port);
            run.report.outcome = detector.Run(run.request, progress.Observer(i), &run.cancel);
            // The run leaves the port open after a scan; let it go as soon as this one is done.
            SerialClose(run.request.port);
            std::string note;
            if (!RememberOutcome(memory, run.report.port, run.report.outcome, &note)) {
              Print(stderr, "tavrel-cli: note: " + run.report.port +
                                ": the settings found could not be remembered: " + note + "\n");
            }
            run.report.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            progress.Ended(i, run.report);
          }
        });
      }
      for (std::thread& worker : workers) worker.join();
      progress.Finish();
    }
    stopSignal = interrupts.StopSignal();
    allEnded = true;
    stop.Cancel();
    fanOut.join();
  }

  std::vector<RunReport> reports;
  for (PortRun& run : runs) {
    if (run.report.outcome.kind == OutcomeKind::Cancelled) run.report.stopSignal = stopSignal;
    reports.push_back(run.report);
  }
  const bool written = EmitChecked(options.json ? ManyPortsJson(reports) : ManyPortsText(reports));
  if (stopSignal != 0) {
    Print(stderr, "tavrel-cli: interrupted; every port is closed and nothing more was sent.\n");
  }
  if (!written) return kExitOutputFailed;
  return ManyPortsExitStatus(reports, stopSignal);
}

}  // namespace cli
