/*
 * Turns a serial failure into a message for the user. The message is the device name when known,
 * the failure's own text (or "failed"), a closing period, and then, on a new line, a hint picked
 * by the kind of failure.
 */
#include "detector/failure_text.h"

namespace {

// None and Other have no hint and fall out of the switch to the empty string, so DescribeFailure
// adds no second line for them.
const char* Hint(SerialFailureKind kind) {
  switch (kind) {
    case SerialFailureKind::NotFound:
      return "Check that the device is plugged in, or map the COM port to it (see the README: "
             "COM ports).";
    case SerialFailureKind::Busy:
      return "Another program (or another open) is using the port; close it and try again.";
    case SerialFailureKind::NoAccess:
      return "Your user may not open this device. On Linux, join the group that owns it "
             "(usually 'dialout': sudo usermod -aG dialout $USER), then log in again.";
    case SerialFailureKind::Refused:
      return "The serial server refused the connection: check its address and that it runs.";
    case SerialFailureKind::TimedOut:
      return "No answer in time: check the address and the network.";
    case SerialFailureKind::Unsupported:
      return "The device cannot take these line settings.";
    case SerialFailureKind::Gone:
      return "The device went away: check the cable or the adapter, then try again.";
    case SerialFailureKind::None:
    case SerialFailureKind::Other:
      break;
  }
  return "";
}

}  // namespace

std::string DescribeFailure(const SerialFailure& failure) {
  // No failure gives an empty message, so a caller can treat an empty result as nothing to show.
  if (failure.kind == SerialFailureKind::None) return {};
  std::string out;
  if (!failure.device.empty()) out = failure.device + ": ";
  out += failure.text.empty() ? "failed" : failure.text;
  // The message always ends in one period: "COM3: access denied" becomes "COM3: access denied.",
  // while text that already ends in a period is left as it is.
  if (!out.empty() && out.back() != '.') out += '.';
  const std::string hint = Hint(failure.kind);
  // The hint goes on its own line, after the sentence about the failure.
  if (!hint.empty()) out += "\n" + hint;
  return out;
}
