/*
 * Builds every wording of a run's outcome from a few shared phrases: the windows' status line in
 * window_status and the command line's standard-error messages in cli_words. Each function
 * switches on the outcome's kind. Kinds that share a last wording break out of the switch to one
 * return after it, which also catches any value outside the enum. Failure descriptions come from
 * DescribeFailure, through FailureReason so that an empty one reads "no reason given.". Skipped
 * combinations are appended to the window's success and not-found words, and listed one line each
 * for the command line.
 */
#include "present/outcome_words.h"

#include <algorithm>

#include "present/failure_text.h"
#include "present/settings_text.h"

namespace tavrel::present {

using namespace tavrel::detector;
using namespace tavrel::serial;

const char* const kOpenFailedText = "Could not open selected comm port.";
const char* const kPortLostText = "The selected comm port was lost during the run.";
// Holds the same words as kNotSending and kFlowControlQuestion below joined by a space, but
// written out in full; changing either phrase leaves this text as it was.
const char* const kPortNotSendingText =
    "The selected comm port is not sending (is hardware flow control on with nothing "
    "connected?)";
const char* const kWarningCaption = "Warning";

namespace {

// The phrases both front ends build their words from.
constexpr char kLost[] = "lost during the run";
constexpr char kNotSending[] = "not sending";
constexpr char kFlowControlQuestion[] = "(is hardware flow control on with nothing connected?)";

// The same total appears in "N of M" progress, in a cancelled run's stop point and in every
// not-found message.
std::string CombinationCount() { return std::to_string(kCombinationCount); }

// A failure's description on one line: it may run over several sentences, never over lines.
std::string OneLine(std::string text) {
  // The newline DescribeFailure puts before its hint becomes a space, and trailing spaces are then
  // trimmed: "dev: x.\nhint" becomes "dev: x. hint".
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

std::string FailureReason(const SerialFailure& failure) {
  const std::string text = DescribeFailure(failure);
  // Empty only when the failure's kind is None, since DescribeFailure always writes at least
  // "failed" otherwise.
  return text.empty() ? "no reason given." : text;
}

namespace window_status {

namespace {

// Text typed into the port box, which names no port of its list, as the user typed it.
std::string Typed(const std::string& typed) { return "“" + typed + "”"; }

}  // namespace

std::string NoPortChosen() { return "No COM port chosen"; }

std::string Opening(int port, const std::string& typed) {
  // A positive port means a list item was chosen; otherwise the typed text is quoted, or
  // NoPortChosen is returned when nothing was typed.
  if (port > 0) return "Opening " + PortName(port) + " ...";
  if (typed.empty()) return NoPortChosen();
  return "Opening " + Typed(typed) + " ...";
}
std::string Scanning(int port) { return "Scanning " + PortName(port) + " ..."; }
std::string Stopping() { return "Stopping ..."; }

// Example: a quick scan at combination 37 gives "Quick scan: trying <settings phrase> (37 of
// <count>)".
std::string Trying(ScanKind scan, const LineSettings& settings, int number) {
  return std::string(scan == ScanKind::Quick ? "Quick scan: trying " : "Trying ") +
         SettingsPhrase(settings) + " (" + std::to_string(number) + " of " + CombinationCount() +
         ")";
}

// SendingSettings breaks to the text after the switch; only Confirming names the chosen settings.
std::string SetStep(detector::SetStep step, const LineSettings& chosen) {
  switch (step) {
    case detector::SetStep::SendingSettings:
      break;
    case detector::SetStep::Confirming:
      return "Confirming at " + SettingsPhrase(chosen);
  }
  // Also returned for any step value outside the enum.
  return "Sending new settings";
}

std::string Finished(const Outcome& outcome, int port, const std::string& typed,
                     int lastCombination, bool inSet) {
  const std::string name = PortName(port);
  // Combinations the PC's port refused were not probed: said after the outcome's own words.
  const std::string skipped =
      outcome.skipped.empty()
          ? std::string()
          : "; " + std::to_string(outcome.skipped.size()) + " skipped, which " + name + " refused";
  switch (outcome.kind) {
    case OutcomeKind::Cancelled:
      // inSet tells the setting phase from the scan; lastCombination is the number of the last
      // combination begun, which need not have finished.
      if (inSet) return "Stopped while setting the receiver; " + name + " is closed";
      return "Stopped at " + std::to_string(lastCombination) + " of " + CombinationCount() + "; " +
             name + " is closed";
    case OutcomeKind::PortLost:
      return name + " was " + kLost + "; it is closed";
    case OutcomeKind::PortNotSending:
      return name + " is " + kNotSending + "; it is closed";
    case OutcomeKind::OpenFailed:
      // As in Opening, only a positive port is named; otherwise the typed text or NoPortChosen is
      // used.
      if (port > 0) return "Could not open " + name;
      // Nothing but the list's items is a port: "COM 0" would name one that nobody chose.
      if (typed.empty()) return NoPortChosen();
      return "Could not open " + Typed(typed) + ": not a COM port of the list";
    case OutcomeKind::NotFound:
      return "No answer at any of the " + CombinationCount() + " combinations" + skipped;
    case OutcomeKind::Detected:
      return "Found at " + SettingsPhrase(outcome.found) + skipped;
    case OutcomeKind::SetConfirmed:
      return "Set to " + SettingsPhrase(outcome.chosen) + skipped;
    case OutcomeKind::SetNotConfirmed:
      // SetNotConfirmed breaks out to the two endings below.
      break;
  }
  // A recorded failure means the PC's port could not be put at the chosen settings; without one,
  // the receiver just did not answer there.
  if (outcome.failure.kind != SerialFailureKind::None) {
    return "Set to " + SettingsPhrase(outcome.chosen) + " not confirmed: " + name +
           " could not be put at it";
  }
  return "Set to " + SettingsPhrase(outcome.chosen) + " not confirmed";
}

}  // namespace window_status

namespace cli_words {

std::string SkippedLines(const Outcome& o) {
  std::string out;
  for (const SkippedCombination& skipped : o.skipped) {
    std::string why = DescribeFailure(skipped.why);
    // Only the description's first line is kept, dropping the hint after the newline, so each
    // skipped combination stays on a single line.
    if (const std::size_t end = why.find('\n'); end != std::string::npos) why.resize(end);
    out += "tavrel-cli: skipped " + SettingsText(skipped.settings) +
           ", which the port refused: " + (why.empty() ? "no reason given." : why) + "\n";
  }
  return out;
}

std::string OutcomeMessage(const Outcome& o, const std::string& portPhrase,
                           const std::string& failedPortPhrase) {
  switch (o.kind) {
    case OutcomeKind::Detected:
    case OutcomeKind::SetConfirmed:
      // Successes give an empty message, so the caller has nothing to print.
      return {};
    case OutcomeKind::NotFound:
      return "tavrel-cli: no receiver answered on " + portPhrase + " at any of the " +
             CombinationCount() + " settings" +
             (o.scan == ScanKind::Quick
                  ? " (quick scan: two probes each; --full tries each combination five times).\n"
                  : ".\n");
    case OutcomeKind::SetNotConfirmed:
      // Same split as the window's wording: a recorded failure means the PC's port refused the
      // settings, else the receiver stayed silent at them.
      if (o.failure.kind != SerialFailureKind::None) {
        return "tavrel-cli: the receiver answered at " + SettingsText(o.found) + " and was sent " +
               SettingsText(o.chosen) +
               ", but the port could not be put at them: " + FailureReason(o.failure) +
               "\nThe receiver may still be at " + SettingsText(o.found) + ".\n";
      }
      return "tavrel-cli: the receiver answered at " + SettingsText(o.found) + " and was sent " +
             SettingsText(o.chosen) + ", but it did not answer there.\n";
    case OutcomeKind::PortNotSending:
      return "tavrel-cli: " + portPhrase + " is " + kNotSending + " " + kFlowControlQuestion +
             ": " + FailureReason(o.failure) + "\n";
    case OutcomeKind::OpenFailed:
      return "tavrel-cli: cannot open " + failedPortPhrase + ": " + FailureReason(o.failure) + "\n";
    case OutcomeKind::PortLost:
      return "tavrel-cli: " + failedPortPhrase + " was " + kLost + ": " + FailureReason(o.failure) +
             "\n";
    case OutcomeKind::Cancelled:
      // Cancelled falls to the interrupted message after the switch.
      break;
  }
  return "tavrel-cli: interrupted; the port is closed and nothing more was sent.\n";
}

std::string PortSummary(const Outcome& o, const std::string& name) {
  const std::string lead = name + ": ";
  // Evaluated only in the failure branches; OneLine keeps the summary on a single line however
  // many lines the description has.
  const auto why = [&o] { return OneLine(FailureReason(o.failure)); };
  switch (o.kind) {
    case OutcomeKind::Detected:
      return lead + SettingsText(o.found);
    case OutcomeKind::SetConfirmed:
      // Shows the settings the receiver now has and, in brackets, where it was found.
      return lead + SettingsText(o.chosen) + " (set from " + SettingsText(o.found) + ")";
    case OutcomeKind::SetNotConfirmed:
      if (o.failure.kind != SerialFailureKind::None) {
        return lead + "not confirmed: found at " + SettingsText(o.found) +
               ", the port cannot take " + SettingsText(o.chosen) + ": " + why();
      }
      return lead + "not confirmed: found at " + SettingsText(o.found) + ", sent " +
             SettingsText(o.chosen) + ", no answer there";
    case OutcomeKind::NotFound:
      return lead + "no receiver answered at any of the " + CombinationCount() + " settings";
    case OutcomeKind::OpenFailed:
      return lead + "cannot open: " + why();
    case OutcomeKind::PortLost:
      return lead + kLost + ": " + why();
    case OutcomeKind::PortNotSending:
      return lead + kNotSending + " " + kFlowControlQuestion + ": " + why();
    case OutcomeKind::Cancelled:
      break;
  }
  return lead + "interrupted";
}

}  // namespace cli_words

}  // namespace tavrel::present
