// tavrel-cli: the scan and the set of the windows, for scripts, headless machines and Windows
// without Qt. The same Detector runs here as behind the windows; this file only reads the
// command line, follows the run, and reports its Outcome.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/many_ports.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/platform.h"
#include "cli/port_listing.h"
#include "cli/progress_display.h"
#include "cli/report.h"
#include "cli/wire_trace.h"
#include "detector/detector.h"
#include "detector/receiver_port.h"
#include "detector/remembered_settings.h"
#include "link/packet_link.h"
#include "serial/port_info.h"
#include "serial/serial.h"
#include "serial/serial_tap.h"

namespace {

// The port that a device named by --device is reached through: one of the serial library's
// ports beyond the COM 1 to 20 that --port names.
constexpr int kDevicePortNumber = 39;

// Standard error: a failure to write there has nowhere to be told.
void Print(std::FILE* out, const std::string& text) {
  std::fputs(text.c_str(), out);
  std::fflush(out);
}

// Standard output: what scripts read. False, with one line on standard error, when it could not
// all be written; the program then ends with kExitOutputFailed.
bool Emit(const std::string& text) {
  std::string error;
  if (cli::WriteAll(stdout, text, &error)) return true;
  Print(stderr, cli::OutputFailureLine(error));
  return false;
}

int ListPorts(const cli::Options& options) {
  std::vector<cli::PortEntry> ports;
  std::vector<tavrel::serial::ComDevice> coms;
  for (int n = cli::kFirstCom; n <= cli::kLastCom; ++n) {
    ports.push_back(cli::DescribePort(n));
    if (!ports.back().device.empty()) coms.push_back({n, ports.back().device});
  }
  const std::vector<tavrel::serial::PortInfo> devices = tavrel::serial::ListSerialPorts(coms);
  if (!Emit(options.json ? cli::PortsJson(ports, devices)
                         : cli::PortsText(ports) + cli::DevicesText(devices))) {
    return cli::kExitOutputFailed;
  }
  return cli::kExitSuccess;
}

int Run(const cli::Options& options) {
  const bool named = !options.device.empty();
  cli::RunReport report;
  report.set = options.command == cli::Command::Set;
  if (named) {
    report.device = options.device;
  } else {
    report.port = "COM" + std::to_string(options.comNumber);
    report.device = cli::DescribePort(options.comNumber).device;
  }

  // What the receiver answered at last time on this port, so that the quick scan tries it
  // first; a file that cannot be used costs only that.
  const RememberedSettings memory(RememberedSettings::DefaultPath());
  const std::string memoryKey = named ? options.device : RememberedPortName(options.comNumber);
  std::string note;
  if (options.forget && !memory.Forget(memoryKey, &note)) {
    Print(stderr, "tavrel-cli: note: could not forget the settings remembered for " + memoryKey +
                      ": " + note + "\n");
  }
  RunRequest request;
  request.port = static_cast<PortNumber>(named ? kDevicePortNumber : options.comNumber);
  request.detectOnly = !report.set;
  if (report.set) request.chosen = options.chosen;
  request.plan =
      PlanForPort(options.full ? ScanKind::Full : ScanKind::Quick, memory, memoryKey, &note);
  if (!note.empty()) Print(stderr, "tavrel-cli: note: " + note + "\n");

  // The run's own port and link record, which the trace's frame tap watches.
  LiveReceiverPort port;

  // The trace's file is made before anything is sent, so that a path that cannot be written is
  // a bad command line rather than a run that leaves no trace.
  std::optional<cli::WireTrace> trace;
  if (!options.trace.empty()) {
    trace.emplace(options.trace);
    if (!trace->ok()) {
      Print(stderr, "tavrel-cli: --trace '" + options.trace +
                        "': cannot write it: " + trace->error() + "\n");
      return cli::kExitUsage;
    }
    trace->Header(report.set ? "set" : "detect", report.port, report.device);
    SerialSetTap(request.port, &*trace);
    port.ReceiverLink.FrameTap = &*trace;
  }

  CancelToken cancel;
  const auto start = std::chrono::steady_clock::now();
  {
    // From here on Ctrl+C cancels instead of ending the process, so that the run closes its
    // port on the way out.
    cli::InterruptWatch interrupts(cancel);
    std::optional<cli::DeviceAsPort> device;
    if (named) device.emplace(kDevicePortNumber, options.device);
    cli::ProgressDisplay progress(stderr, !options.quiet && cli::StderrIsTerminal(), request);
    std::optional<cli::TracingObserver> tracing;
    RunObserver* observer = &progress;
    if (trace) observer = &tracing.emplace(&progress, *trace);
    Detector detector(port);
    report.outcome = detector.Run(request, observer, &cancel);
    progress.Finish();
    // The run leaves the port open after a scan; a program that ends lets it go now.
    SerialCloseAll();
    report.stopSignal = interrupts.StopSignal();
  }
  if (!RememberOutcome(memory, memoryKey, report.outcome, &note)) {
    Print(stderr, "tavrel-cli: note: the settings found could not be remembered: " + note + "\n");
  }
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (trace) {
    SerialSetTap(request.port, nullptr);
    port.ReceiverLink.FrameTap = nullptr;
    trace->End(cli::OutcomeName(report.outcome.kind),
               Succeeded(report.outcome.kind) ? cli::TraceSettings(SettingsInForce(report.outcome))
                                              : std::string());
    if (!trace->Close()) {
      Print(stderr, "tavrel-cli: --trace '" + options.trace +
                        "': writing it failed: " + trace->error() + "\n");
    }
  }

  const bool written = Emit(options.json ? cli::RunJson(report) : cli::RunText(report));
  Print(stderr, cli::RunMessage(report));
  if (!written) return cli::kExitOutputFailed;
  return cli::ExitStatus(report.outcome.kind, report.stopSignal);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of standard output that has gone (a closed pipe) is a failed write, told as such,
  // not a signal that ends the program before it can say so or close its port.
  cli::IgnoreBrokenPipe();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const cli::ParseResult parsed = cli::ParseCommandLine(args, cli::kDeviceOptionAvailable);
  if (!parsed.ok) {
    Print(stderr, parsed.error + "\n");
    return cli::kExitUsage;
  }
  const cli::Options& options = parsed.options;
  switch (options.command) {
    case cli::Command::Help:
      if (!Emit(cli::HelpText(options.helpFor, cli::kDeviceOptionAvailable))) {
        return cli::kExitOutputFailed;
      }
      return cli::kExitSuccess;
    case cli::Command::Version:
      if (!Emit("tavrel-cli " TAVREL_VERSION "\n")) return cli::kExitOutputFailed;
      return cli::kExitSuccess;
    case cli::Command::Ports:
      return ListPorts(options);
    case cli::Command::Detect:
    case cli::Command::Set:
      break;
  }
  return options.manyPorts ? cli::RunManyPorts(options) : Run(options);
}
