// One port's run as the command line asks for it: the request and the report's header from the
// options, and the run of `detect` or `set` on a single port (--port P or --device PATH), with
// its progress, its wire trace and its output. Several ports: many_ports.h.
#pragma once

#include "cli/options.h"
#include "cli/report.h"
#include "present/run_one_port.h"

namespace tavrel::cli {

// What the options ask of the run on COM n (comNumber), or, with 0, on the device --device
// named.
present::PortRunRequest RequestFor(const Options& options, int comNumber);

// The report of that run before it runs: the command, and the port and the device it maps to.
RunReport ReportFor(const Options& options, int comNumber);

// Runs detect or set on the one port the options name, prints the report and returns the exit
// status.
int RunSinglePort(const Options& options);

}  // namespace tavrel::cli
