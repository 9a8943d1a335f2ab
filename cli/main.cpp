// tavrel-cli: the scan and the set of the windows, for scripts, headless machines and Windows
// without Qt. A port runs here as behind the windows (RunOnePort); this file only reads the
// command line and hands it to the command asked for.
#include <string>
#include <vector>

#include "cli/many_ports.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/platform.h"
#include "cli/port_listing.h"
#include "cli/port_run.h"
#include "cli/report.h"
#include "serial/port_info.h"

namespace cli = tavrel::cli;

namespace {

using cli::Emit;
using cli::Print;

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

}  // namespace

int main(int argc, char** argv) {
  // A reader of standard output that has gone (a closed pipe) is a failed write, told as such,
  // not a signal that ends the program before it can say so or close its port.
  cli::IgnoreBrokenPipe();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const cli::ParseResult parsed = cli::ParseCommandLine(args, cli::kDeviceOptionAvailable);
  if (!parsed.ok) {
    Print(parsed.error + "\n");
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
  return options.manyPorts ? cli::RunManyPorts(options) : cli::RunSinglePort(options);
}
