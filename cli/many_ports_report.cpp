// The texts of a many-port run: pure, so the unit tests check them without a device.
#include <algorithm>

#include "cli/many_ports.h"
#include "detector/failure_text.h"

namespace cli {

namespace {

// One line: a failure's description may run over several sentences, never over lines.
std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string Why(const SerialFailure& failure) {
  const std::string text = DescribeFailure(failure);
  return text.empty() ? "no reason given." : OneLine(text);
}

}  // namespace

std::string PortLine(const RunReport& r) {
  const Outcome& o = r.outcome;
  const std::string name = (r.port.empty() ? r.device : r.port) + ": ";
  switch (o.kind) {
    case OutcomeKind::Detected:
      return name + SettingsText(o.found);
    case OutcomeKind::SetConfirmed:
      return name + SettingsText(o.chosen) + " (set from " + SettingsText(o.found) + ")";
    case OutcomeKind::SetNotConfirmed:
      if (o.failure.kind != SerialFailureKind::None) {
        return name + "not confirmed: found at " + SettingsText(o.found) +
               ", the port cannot take " + SettingsText(o.chosen) + ": " + Why(o.failure);
      }
      return name + "not confirmed: found at " + SettingsText(o.found) + ", sent " +
             SettingsText(o.chosen) + ", no answer there";
    case OutcomeKind::NotFound:
      return name + "no receiver answered at any of the " + std::to_string(kCombinationCount) +
             " settings";
    case OutcomeKind::OpenFailed:
      return name + "cannot open: " + Why(o.failure);
    case OutcomeKind::PortLost:
      return name + "lost during the run: " + Why(o.failure);
    case OutcomeKind::PortNotSending:
      return name +
             "not sending (is hardware flow control on with nothing connected?): " + Why(o.failure);
    case OutcomeKind::Cancelled:
      break;
  }
  return name + "interrupted";
}

std::string ManyPortsText(const std::vector<RunReport>& reports) {
  std::string out;
  for (const RunReport& r : reports) out += PortLine(r) + "\n";
  return out;
}

std::string ManyPortsJson(const std::vector<RunReport>& reports) {
  std::string out = "[";
  for (std::size_t i = 0; i < reports.size(); ++i) {
    std::string object = RunJson(reports[i]);
    if (!object.empty() && object.back() == '\n') object.pop_back();
    out += (i > 0 ? "," : "") + object;
  }
  return out + "]\n";
}

int ManyPortsExitStatus(const std::vector<RunReport>& reports, int stopSignal) {
  if (stopSignal > 0) return 128 + stopSignal;
  if (reports.empty()) return kExitOpenFailed;
  int status = kExitSuccess;
  for (const RunReport& r : reports) {
    status = std::max(status, ExitStatus(r.outcome.kind, r.stopSignal));
  }
  return status;
}

}  // namespace cli
