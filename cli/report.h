// What tavrel-cli says about a run and a port listing: the settings as text, the exit status of
// each outcome, the messages for standard error, and the JSON objects for scripts. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "detector/run.h"
#include "detector/settings_tables.h"
#include "present/run_one_port.h"
#include "present/settings_text.h"
#include "serial/port_info.h"

namespace tavrel::cli {

// 0 .. 4, or 128 + the signal for a run stopped by one (kExitInterrupted for Ctrl+C).
int ExitStatus(detector::OutcomeKind kind, int stopSignal);

// "detected", "not_found", "set_confirmed", ...: the outcome's name in JSON.
const char* OutcomeName(detector::OutcomeKind kind);

// One finished run of detect or set, as the program reports it.
struct RunReport {
  bool set = false;  // the set command (else detect)
  detector::Outcome outcome;
  std::string port;    // "COM3"; empty when --device named the device
  std::string device;  // the device the port maps to, or the one --device named
  double seconds = 0;  // from the start of the run to its end
  int stopSignal = 0;  // Cancelled: the signal that stopped it
  // --trace: its file could not all be written (the run itself went on to its end).
  bool traceFailed = false;
};

// The status the program ends with for the run: ExitStatus of its outcome, or
// kExitOutputFailed (output.h) when its trace could not be written.
int ExitStatus(const RunReport& report);

// A note about the remembered settings for standard error, with a newline:
// "tavrel-cli: note: ..."; port ("COM3"), when given, names the run among several.
std::string NoteMessage(const present::RunNote& note, const std::string& port);

// Standard output for a run without --json: the settings the receiver answers at now, one
// line; empty when it answers at none.
std::string RunText(const RunReport& report);

// Standard error for a run: the combinations the port refused, if any, then, for a run that did
// not succeed, what happened and, for a failed open or a lost port, why and what to do. Empty
// for a success with nothing skipped. Ends with a newline otherwise.
std::string RunMessage(const RunReport& report);
// The part of RunMessage about the outcome alone.
std::string OutcomeMessage(const RunReport& report);
// The skipped combinations as a JSON array: [{"settings":{...},"reason":"..."}].
std::string SkippedJson(const detector::Outcome& outcome);

// One JSON object and a newline:
// {"command":"detect","outcome":"detected","exit_status":0,"port":"COM3","device":"/dev/...",
//  "settings":{"baud":9600,"data":8,"parity":"None","stop":1},"found":{...},"chosen":null,
//  "failure":null,"scan":"quick","skipped":[],"seconds":2.41}
// settings: those the receiver answers at now; found: where the scan found it; chosen: what
// set asked for; failure: {"kind","code","text","device","message"} for a failed open or a
// lost port, a port that stopped sending, or a set the port could not take; scan: "quick" or
// "full"; skipped: the combinations the port refused; absent values are null.
std::string RunJson(const RunReport& report);

struct PortEntry {
  int number = 0;
  std::string device;  // the device the port maps to, or rfc2217://HOST:PORT; empty: unusable
  std::string link;    // the ports folder's entry that maps it; empty for the system's default
  bool present = false;
  std::string problem;  // why the port cannot be used, when it cannot
};

// The listing, one port a line: "COM 3   /dev/ttyUSB0   present   link /home/u/.config/...".
// Names and texts found on the machine are shown with their control characters replaced
// (PrintableText), here and in DevicesText.
std::string PortsText(const std::vector<PortEntry>& ports);
// The serial devices found on the machine, after the COM ports: one block per device, its path
// and the COM n on it, then its USB ids and strings (or UART type, or Windows' friendly name)
// and its /dev/serial names, each on a line of its own:
//   /dev/ttyUSB0   on COM 3
//       USB 0403:6001, FTDI, FT232R USB UART, serial number A50285BI (driver ftdi_sio)
//       /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
// Starts with a blank line and a heading.
std::string DevicesText(const std::vector<tavrel::serial::PortInfo>& devices);
// {"ports":[{"port":"COM1","number":1,"device":"/dev/ttyS0","link":null,"present":true,
//  "problem":null},...],"devices":[{"device":"/dev/ttyUSB0","kind":"usb","driver":"ftdi_sio",
//  "description":null,"by_id":[...],"by_path":[...],"usb":{"vendor_id":"0403",
//  "product_id":"6001","manufacturer":"FTDI","product":"FT232R USB UART",
//  "serial_number":"A50285BI"},"com_ports":[3]},...]}; usb is null for a device without one,
// and its ids null where the system does not give them.
std::string PortsJson(const std::vector<PortEntry>& ports,
                      const std::vector<tavrel::serial::PortInfo>& devices = {});

// The text as a JSON string, quotes included: ", \ and control characters escaped, valid UTF-8
// passed through, each invalid sequence replaced by U+FFFD (OS texts may come in a legacy code
// page).
std::string JsonString(std::string_view text);

}  // namespace tavrel::cli
