// tavrel-cli on several ports at once: one Detector run per port, each on its own thread with
// its own port object and cancel token, and the reports of them all, in port order.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/report.h"

namespace tavrel::cli {

// The line of one port in the text output, without a line end: "COM3: 9600 8 None 1",
// "COM5: cannot open: ...", "COM4: no receiver answered at any of the 54 settings".
std::string PortLine(const RunReport& report);

// One PortLine a line, in the order given (the caller's port order).
std::string ManyPortsText(const std::vector<RunReport>& reports);

// A JSON array of the single-port objects (RunJson's), in the order given, and a newline.
std::string ManyPortsJson(const std::vector<RunReport>& reports);

// The largest of the ports' own exit statuses (0 < 1 < 3 < 4), or 128 + the signal when one
// stopped the runs (kExitInterrupted for Ctrl+C). No ports: kExitOpenFailed.
int ManyPortsExitStatus(const std::vector<RunReport>& reports, int stopSignal);

// Runs detect or set on every port the options name (--port ranges and repeats, or --all),
// prints the reports and returns the exit status.
int RunManyPorts(const Options& options);

}  // namespace tavrel::cli
