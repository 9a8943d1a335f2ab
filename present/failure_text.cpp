#include "present/failure_text.h"

#include <filesystem>
#include <system_error>

#include "serial/port_map.h"

namespace tavrel::present {

using namespace tavrel::serial;

namespace {

// A device path as the POSIX layer names it ("/dev/ttyUSB0"); Windows names start "\\.\" or
// "COM", network ports have no path.
bool IsPosixDevice(const std::string& device) { return !device.empty() && device.front() == '/'; }

// A port on a network serial server ("rfc2217://host:port").
bool IsNetworkPort(const std::string& device) { return device.rfind("rfc2217://", 0) == 0; }

// Whether the device's group may read and write it, so that joining the group would help:
// false also when it cannot be told.
bool GroupMayUse(const std::string& device) {
  // The error_code overload does not throw; a missing device or unreadable status sets error, and
  // the result is false, so the caller gives the administrator hint rather than the group one.
  std::error_code error;
  const std::filesystem::perms mode = std::filesystem::status(device, error).permissions();
  if (error) return false;
  constexpr std::filesystem::perms kReadWrite =
      std::filesystem::perms::group_read | std::filesystem::perms::group_write;
  // Both group bits must be set: a group with read alone counts as false.
  return (mode & kReadWrite) == kReadWrite;
}

std::string Hint(const SerialFailure& failure) {
  const std::string& device = failure.device;
  if (IsNetworkPort(device)) {
    switch (failure.kind) {
      case SerialFailureKind::NotFound:
        return "No such host: check the address in the port's mapping file.";
      case SerialFailureKind::Gone:
        return "The connection to the serial server was lost: check the network and the "
               "server, then try again.";
      case SerialFailureKind::Busy:
        return "The serial server's port is in use by another client.";
      case SerialFailureKind::TimedOut:
        // Also a link slower than a scan can wait for: "no answer" alone would mislead there.
        return "The serial server answered too late or not at all: check its address, that it "
               "runs, and the network to it.";
      // Refused, NoAccess, Unsupported, Other and None on a network port fall through to the
      // general switch below, so a refused network connection still gets the server hint there.
      default:
        break;
    }
  }
  switch (failure.kind) {
    case SerialFailureKind::NotFound:
      if (IsPosixDevice(device)) {
        // The link's path in the example comes from the port map's own functions for COM 3, not
        // from a literal, so it names the path those functions use.
        return "Plug the device in, or point the COM port at it with a link in the ports "
               "folder, e.g. for COM 3:\nln -s /dev/ttyUSB0 " +
               serial::PortEntryPath(serial::UsualPortsFolder(serial::PortConvention::Posix), 3,
                                     serial::PortConvention::Posix);
      }
      // An empty device name means no device was named, so the hint asks for a port number
      // instead.
      if (device.empty()) return "Choose a COM port by its number.";
      return "Check that the device is plugged in and that the COM port's number is right.";
    case SerialFailureKind::Busy:
      return "Another program (or another open of the same device) is using it: close that "
             "program and try again.";
    case SerialFailureKind::NoAccess:
      if (IsPosixDevice(device)) {
        if (GroupMayUse(device)) {
          return "Your user is not in the group that owns the device. Join it ('ls -l " + device +
                 "' names the group, usually dialout): sudo usermod -aG dialout $USER, then log "
                 "out and in again.";
        }
        return "The device's permissions let neither your user nor its group open it: ask an "
               "administrator for access (e.g. a udev rule that gives it to the dialout group).";
      }
      // Outside POSIX the permissions are not read, so one hint covers both causes.
      return "Your user may not open this device; another program may also hold it.";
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
  // None and Other have no hint; DescribeFailure then adds no second line.
  return "";
}

}  // namespace

std::string DescribeFailure(const SerialFailure& failure) {
  // None means nothing failed and gives an empty string, which FailureReason turns into "no reason
  // given.".
  if (failure.kind == SerialFailureKind::None) return {};
  std::string out;
  // Example: device "/dev/ttyUSB0" and text "Permission denied" give "/dev/ttyUSB0: Permission
  // denied.", then a newline and the hint.
  if (!failure.device.empty()) out = failure.device + ": ";
  out += failure.text.empty() ? "failed" : failure.text;
  // The full stop is added only where missing, so OS text already ending in one is not doubled;
  // out is never empty here, since an empty text becomes "failed".
  if (!out.empty() && out.back() != '.') out += '.';
  const std::string hint = Hint(failure);
  if (!hint.empty()) out += "\n" + hint;
  return out;
}

}  // namespace tavrel::present
