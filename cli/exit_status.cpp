/*
 * Writes the exit status texts from kExitStatusTable, in table order: the help sentence, and the
 * list of statuses one port's run may end with.
 */
#include "cli/exit_status.h"

namespace tavrel::cli {

std::string ExitStatusSentence(bool runs) {
  std::string out = "Exit status:";
  for (const ExitStatusMeaning& e : kExitStatusTable) {
    if (e.runOnly && !runs) continue;
    // The first entry follows the colon with a space, later ones follow "; ".
    out += (out.back() == ':' ? " " : "; ") + std::to_string(e.status) + " " + e.meaning;
    if (runs && e.runAddition != nullptr) out += std::string(" ") + e.runAddition;
  }
  return out + ".";
}

std::string PortOutcomeStatuses() {
  std::string out;
  for (const ExitStatusMeaning& e : kExitStatusTable) {
    if (e.portOutcome) out += (out.empty() ? "" : ", ") + std::to_string(e.status);
  }
  return out;
}

}  // namespace tavrel::cli
