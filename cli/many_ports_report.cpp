// The texts of a many-port run: pure, so the unit tests check them without a device.
#include <algorithm>

#include "cli/many_ports.h"
#include "present/outcome_words.h"

namespace tavrel::cli {

// The name shown is the report's port, or its device when the port is empty.
std::string PortLine(const RunReport& r) {
  return present::cli_words::PortSummary(r.outcome, r.port.empty() ? r.device : r.port);
}

std::string ManyPortsText(const std::vector<RunReport>& reports) {
  std::string out;
  for (const RunReport& r : reports) out += PortLine(r) + "\n";
  return out;
}

// Each RunJson object loses one trailing newline, so the array stays on one line with a single
// newline at its end; no reports give "[]\n".
std::string ManyPortsJson(const std::vector<RunReport>& reports) {
  std::string out = "[";
  for (std::size_t i = 0; i < reports.size(); ++i) {
    std::string object = RunJson(reports[i]);
    if (!object.empty() && object.back() == '\n') object.pop_back();
    out += (i > 0 ? "," : "") + object;
  }
  return out + "]\n";
}

// A stop signal wins over every report: SIGINT (2) gives 130. Otherwise statuses 0, 3 and 1 give
// 3.
int ManyPortsExitStatus(const std::vector<RunReport>& reports, int stopSignal) {
  if (stopSignal > 0) return 128 + stopSignal;
  if (reports.empty()) return kExitOpenFailed;
  int status = kExitSuccess;
  for (const RunReport& r : reports) {
    status = std::max(status, ExitStatus(r));
  }
  return status;
}

}  // namespace tavrel::cli
