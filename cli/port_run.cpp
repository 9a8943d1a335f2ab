#include "cli/port_run.h"

#include <optional>
#include <string>

#include "cli/output.h"
#include "cli/platform.h"
#include "cli/port_listing.h"
#include "cli/progress_display.h"
#include "cli/wire_trace.h"

namespace tavrel::cli {

using namespace tavrel::detector;
using namespace tavrel::present;
using namespace tavrel::serial;

namespace {

// The port that a device named by --device is reached through: one of the serial library's
// ports beyond the COM 1 to 20 that --port names.
constexpr int kDevicePortNumber = 39;

// The trace's file, made and its first lines written. Nothing else may be changed before this
// has worked: a file that cannot be written is a bad command line, told before --forget drops
// an entry or anything is sent.
bool OpenTrace(const Options& options, const RunReport& report, std::optional<WireTrace>* trace) {
  std::string why;
  if (options.trace == "-") {
    // The answer (or the JSON) is what standard output carries; a trace mixed into it would
    // spoil both. Never a file named "-" either.
    why = "standard output carries the answer; name a file";
  } else {
    WireTrace& opened = trace->emplace(options.trace);
    if (opened.ok() && opened.Header(report.set ? "set" : "detect", report.port, report.device)) {
      return true;
    }
    why = opened.error();
    trace->reset();
  }
  Print("tavrel-cli: --trace '" + options.trace + "': cannot write it: " + why + "\n");
  return false;
}

}  // namespace

PortRunRequest RequestFor(const Options& options, int comNumber) {
  PortRunRequest request;
  const bool named = comNumber == 0;
  request.port = static_cast<PortNumber>(named ? kDevicePortNumber : comNumber);
  request.memoryKey = named ? options.device : MemoryKeyOfCom(comNumber);
  request.detectOnly = options.command != Command::Set;
  if (!request.detectOnly) request.chosen = options.chosen;
  request.scan = options.full ? ScanKind::Full : ScanKind::Quick;
  request.forget = options.forget;
  return request;
}

RunReport ReportFor(const Options& options, int comNumber) {
  RunReport report;
  report.set = options.command == Command::Set;
  if (comNumber == 0) {
    report.device = options.device;
  } else {
    report.port = "COM" + std::to_string(comNumber);
    report.device = DescribePort(comNumber).device;
  }
  return report;
}

int RunSinglePort(const Options& options) {
  const int comNumber = options.device.empty() ? options.comNumber : 0;
  RunReport report = ReportFor(options, comNumber);
  const PortRunRequest request = RequestFor(options, comNumber);
  std::optional<WireTrace> trace;
  if (!options.trace.empty() && !OpenTrace(options, report, &trace)) return kExitUsage;

  CancelToken cancel;
  {
    // From here on Ctrl+C cancels instead of ending the process, so that the run closes its
    // port on the way out.
    InterruptWatch interrupts(cancel);
    std::optional<DeviceAsPort> device;
    if (comNumber == 0) device.emplace(kDevicePortNumber, options.device);
    ProgressDisplay progress(stderr, !options.quiet && StderrIsTerminal(), {""});
    PortRunObserver* observer = progress.Observer(0);
    std::optional<TracingObserver> tracing;
    RunTaps taps;
    if (trace) {
      observer = &tracing.emplace(observer, *trace);
      taps = {&*trace, &*trace};
    }
    const PortRunResult result = RunOnePort(request, observer, &cancel, taps);
    progress.Finish();
    report.outcome = result.outcome;
    report.seconds = result.seconds;
    report.stopSignal = interrupts.StopSignal();
  }
  if (trace) {
    trace->End(OutcomeName(report.outcome.kind),
               Succeeded(report.outcome.kind) ? TraceSettings(SettingsInForce(report.outcome))
                                              : std::string());
    if (!trace->Close()) {
      Print("tavrel-cli: --trace '" + options.trace + "': writing it failed: " + trace->error() +
            "\n");
      report.traceFailed = true;
    }
  }

  const bool written = Emit(options.json ? RunJson(report) : RunText(report));
  Print(RunMessage(report));
  if (!written) return kExitOutputFailed;
  return ExitStatus(report);
}

}  // namespace tavrel::cli
