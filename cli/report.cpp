/*
 * Turns a finished run, and the port listing, into everything the program prints: one line of
 * settings for standard output, messages for standard error, exit statuses, and JSON objects for
 * scripts. Run outcomes are named and ranked by ExitStatus and OutcomeName, and the wording of
 * messages comes from the present library. JSON is built with nlohmann's ordered_json and written
 * through Dump, which replaces invalid UTF-8 instead of failing. The listing's text lines up its
 * columns by counting UTF-8 characters. Its JSON carries the same fields, with empty strings
 * written as null.
 */
#include "cli/report.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/output.h"
#include "detector/scan_plan.h"
#include "present/outcome_words.h"
#include "present/printable_text.h"

namespace tavrel::cli {

using namespace tavrel::detector;
using namespace tavrel::present;
using namespace tavrel::serial;

namespace {

// Objects keep their members in the order written: scripts and readers see a stable layout.
using Json = nlohmann::ordered_json;

// Texts from the OS may come in a legacy code page: bytes that are not UTF-8 become U+FFFD
// rather than making the output unreadable.
std::string Dump(const Json& value) {
  // The output is compact (indent -1) and non-ASCII characters are not escaped, so valid UTF-8
  // passes through unchanged.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json SettingsJson(const LineSettings& s) {
  // Settings that IsCombination rejects are written as null, so an empty found or chosen shows up
  // as null in the JSON.
  if (!IsCombination(s)) return nullptr;
  // Each index selects its value from its own table; parity is text, read from the shared text
  // table at the parity offset.
  return {{"baud", BaudRateTable[s.BaudIndex]},
          {"data", DataBitsTable[s.DataBitsIndex]},
          {"parity", SettingTextTable[kParityTextBase + s.ParityIndex]},
          {"stop", StopBitsTable[s.StopBitsIndex]}};
}

Json StringOrNull(const std::string& text) {
  // An empty text is the JSON null that the listing and the run object use for an absent value.
  if (text.empty()) return nullptr;
  return text;
}

const char* FailureKindName(SerialFailureKind kind) {
  switch (kind) {
    case SerialFailureKind::None:
      return "none";
    case SerialFailureKind::NotFound:
      return "not_found";
    case SerialFailureKind::Busy:
      return "busy";
    case SerialFailureKind::NoAccess:
      return "no_access";
    case SerialFailureKind::Refused:
      return "refused";
    case SerialFailureKind::TimedOut:
      return "timed_out";
    case SerialFailureKind::Unsupported:
      return "unsupported";
    case SerialFailureKind::Gone:
      return "gone";
    case SerialFailureKind::Other:
      break;
  }
  // Other, and any kind not listed in the switch, falls through to "other".
  return "other";
}

bool HasFailure(const Outcome& outcome) {
  // A failure object is written only for these outcomes. A set that was not confirmed has one only
  // when its failure kind is not None.
  return outcome.kind == OutcomeKind::OpenFailed || outcome.kind == OutcomeKind::PortLost ||
         outcome.kind == OutcomeKind::PortNotSending ||
         (outcome.kind == OutcomeKind::SetNotConfirmed &&
          outcome.failure.kind != SerialFailureKind::None);
}

// "COM 3 (/dev/ttyUSB0)", or the device alone when --device named it.
std::string PortPhrase(const RunReport& r) {
  // With no port, --device named the device, so the device alone names it.
  if (r.port.empty()) return r.device;
  // The port is "COM" followed by its number, and substr(3) keeps just the number: "COM3" gives
  // "COM 3".
  std::string phrase = "COM " + r.port.substr(3);
  if (!r.device.empty()) phrase += " (" + r.device + ")";
  return phrase;
}

// The same before a failure's description, which names the device itself when it can.
std::string FailedPortPhrase(const RunReport& r) {
  // When the failure names its device, the phrase leaves the device out so it is not said twice:
  // "COM 3", or "the device".
  if (r.outcome.failure.device.empty()) return PortPhrase(r);
  return r.port.empty() ? "the device" : "COM " + r.port.substr(3);
}

}  // namespace

int ExitStatus(OutcomeKind kind, int stopSignal) {
  switch (kind) {
    case OutcomeKind::Detected:
    case OutcomeKind::SetConfirmed:
      return kExitSuccess;
    case OutcomeKind::NotFound:
    case OutcomeKind::SetNotConfirmed:
      return kExitNotFound;
    case OutcomeKind::OpenFailed:
      return kExitOpenFailed;
    case OutcomeKind::PortLost:
    case OutcomeKind::PortNotSending:
      return kExitPortLost;
    case OutcomeKind::Cancelled:
      break;
  }
  // Cancelled, or any unlisted kind, ends as 128 plus the stopping signal (signal 2 gives 130), or
  // kExitInterrupted when no signal is recorded.
  return stopSignal > 0 ? 128 + stopSignal : kExitInterrupted;
}

int ExitStatus(const RunReport& report) {
  // What the run found is no use to a reader of a trace that was not all written.
  if (report.traceFailed) return kExitOutputFailed;
  return ExitStatus(report.outcome.kind, report.stopSignal);
}

std::string NoteMessage(const RunNote& note, const std::string& port) {
  const std::string lead = "tavrel-cli: note: ";
  switch (note.kind) {
    case RunNoteKind::NotForgotten:
      return lead + "could not forget the settings remembered for " + note.key + ": " + note.why +
             "\n";
    case RunNoteKind::FileNotUsed:
      // FileNotUsed has no wording of its own: its reason alone follows the lead, as for any
      // unlisted kind.
      break;
    case RunNoteKind::NotRemembered:
      // Among several ports, the note names its port; with one port the text follows the lead
      // directly.
      return lead + (port.empty() ? std::string() : port + ": ") +
             "the settings found could not be remembered: " + note.why + "\n";
  }
  return lead + note.why + "\n";
}

const char* OutcomeName(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::OpenFailed:
      return "open_failed";
    case OutcomeKind::NotFound:
      return "not_found";
    case OutcomeKind::Detected:
      return "detected";
    case OutcomeKind::SetConfirmed:
      return "set_confirmed";
    case OutcomeKind::SetNotConfirmed:
      return "set_not_confirmed";
    case OutcomeKind::PortLost:
      return "port_lost";
    case OutcomeKind::PortNotSending:
      return "port_not_sending";
    case OutcomeKind::Cancelled:
      break;
  }
  return "cancelled";
}

std::string RunText(const RunReport& r) {
  // Standard output gets nothing unless the run succeeded; then it gets the settings in force, as
  // one line.
  if (!Succeeded(r.outcome.kind)) return {};
  return SettingsText(SettingsInForce(r.outcome)) + "\n";
}

std::string RunMessage(const RunReport& r) {
  // The skipped combinations come first, then the message about the outcome.
  return present::cli_words::SkippedLines(r.outcome) + OutcomeMessage(r);
}

std::string OutcomeMessage(const RunReport& r) {
  // Two phrases are passed: one for the port in general, and one for use before a failure that may
  // name the device itself.
  return present::cli_words::OutcomeMessage(r.outcome, PortPhrase(r), FailedPortPhrase(r));
}

namespace {

Json SkippedArray(const Outcome& o) {
  Json out = Json::array();
  for (const SkippedCombination& skipped : o.skipped) {
    // Each skipped combination is written with its settings (null when not a combination) and its
    // reason as text.
    out.push_back(
        {{"settings", SettingsJson(skipped.settings)}, {"reason", FailureReason(skipped.why)}});
  }
  return out;
}

}  // namespace

std::string SkippedJson(const Outcome& o) { return Dump(SkippedArray(o)); }

std::string RunJson(const RunReport& r) {
  const Outcome& o = r.outcome;
  Json failure = nullptr;
  if (HasFailure(o)) {
    failure = {{"kind", FailureKindName(o.failure.kind)},
               {"code", o.failure.code},
               {"text", o.failure.text},
               {"device", StringOrNull(o.failure.device)},
               {"message", FailureReason(o.failure)}};
  }
  const bool succeeded = Succeeded(o.kind);
  // settings is filled only for a success and chosen only for set; found goes through
  // SettingsJson, so it is null when nothing was found.
  const Json run = {{"command", r.set ? "set" : "detect"},
                    {"outcome", OutcomeName(o.kind)},
                    {"exit_status", ExitStatus(r)},
                    {"port", StringOrNull(r.port)},
                    {"device", StringOrNull(r.device)},
                    {"settings", succeeded ? SettingsJson(SettingsInForce(o)) : Json(nullptr)},
                    {"found", SettingsJson(o.found)},
                    {"chosen", r.set ? SettingsJson(o.chosen) : Json(nullptr)},
                    {"failure", failure},
                    {"scan", ScanKindName(o.scan)},
                    {"skipped", SkippedArray(o)}};
  // The library writes numbers in their shortest form; seconds always carry two decimals, so
  // that member, the last, is written here.
  char seconds[32];
  // A negative duration prints as 0.00.
  std::snprintf(seconds, sizeof seconds, "%.2f", r.seconds < 0 ? 0.0 : r.seconds);
  std::string out = Dump(run);
  // The compact dump of an object ends in its closing brace; removing it lets seconds be appended
  // as the last member, and the brace is then put back.
  out.pop_back();
  return out + ",\"seconds\":" + seconds + "}\n";
}

namespace {

// The columns a printable UTF-8 text takes on a terminal, taking each character as one.
std::size_t Columns(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting every other byte counts
    // characters: "é" is two bytes but one column.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// text, then spaces up to `columns` columns.
std::string Padded(const std::string& text, std::size_t columns) {
  const std::size_t taken = Columns(text);
  // A text already as wide as the column, or wider, gets no spaces, instead of a size that would
  // wrap around below zero.
  return text + std::string(columns > taken ? columns - taken : 0, ' ');
}

}  // namespace

std::string PortsText(const std::vector<PortEntry>& ports) {
  std::vector<std::string> devices;
  std::size_t width = 0;
  for (const PortEntry& p : ports) {
    // Devices are made printable before they are measured, so the width matches what is shown; the
    // widest device plus three spaces separates the device column from the state.
    devices.push_back(PrintableText(p.device));
    width = std::max(width, Columns(devices.back()));
  }
  std::string out;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const PortEntry& p = ports[i];
    // The COM column is eight wide: "COM 3" gets three spaces.
    std::string line = Padded("COM " + std::to_string(p.number), 8);
    line += Padded(devices[i], width + 3);
    line += p.present ? "present" : "missing";
    if (!p.link.empty()) line += "   link " + PrintableText(p.link);
    if (!p.problem.empty()) line += "   " + PrintableText(p.problem);
    out += line + "\n";
  }
  return out;
}

namespace {

using tavrel::serial::PortInfo;
using tavrel::serial::PortKind;

std::string ComList(const std::vector<int>& numbers) {
  std::string out;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // The numbers are joined as "COM 3, COM 4"; an empty list gives an empty text.
    out += (i > 0 ? ", COM " : "COM ") + std::to_string(numbers[i]);
  }
  return out;
}

// Modem-class ports count as USB here, for the USB details in both the text and the JSON.
bool IsUsb(const PortInfo& d) { return d.kind == PortKind::Usb || d.kind == PortKind::ModemClass; }

// A USB id as sysfs writes it: four lower-case hex digits.
std::string HexId(std::uint16_t id) {
  char text[8];
  // The id is padded with zeros to four digits: 0x403 becomes "0403".
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
  return text;
}

const char* KindName(PortKind kind) {
  switch (kind) {
    case PortKind::Usb:
    case PortKind::ModemClass:
      return "usb";
    case PortKind::Uart:
      return "uart";
    case PortKind::Network:
      return "network";
    case PortKind::Other:
      break;
  }
  // Other, and any unlisted kind, is named "port".
  return "port";
}

}  // namespace

std::string DevicesText(const std::vector<PortInfo>& devices) {
  std::string out = "\nSerial devices present:\n";
  // The heading is always printed; with no devices, "none found" goes under it.
  if (devices.empty()) return out + "    none found\n";
  std::vector<std::string> paths;
  std::size_t width = 0;
  for (const PortInfo& d : devices) {
    paths.push_back(PrintableText(d.path));
    width = std::max(width, Columns(paths.back()));
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const PortInfo& d = devices[i];
    std::string line = Padded(paths[i], width + 3);
    line += d.comNumbers.empty() ? "not on a COM port (tavrel-cli ports --help: how)"
                                 : "on " + ComList(d.comNumbers);
    out += line + "\n";
    std::string about;
    // add skips empty parts, makes the others printable, and separates them with commas.
    const auto add = [&about](const std::string& part) {
      if (!part.empty()) about += (about.empty() ? "" : ", ") + PrintableText(part);
    };
    if (IsUsb(d)) {
      add(d.description);  // Windows: the friendly name; Linux has none for USB
      // Without ids, the part is just "USB".
      add(d.hasUsbIds ? "USB " + HexId(d.vendorId) + ":" + HexId(d.productId) : "USB");
      add(d.manufacturer);
      add(d.product);
      if (!d.serialNumber.empty()) add("serial number " + d.serialNumber);
    } else if (d.kind == PortKind::Uart) {
      add("UART" + (d.description.empty() ? std::string() : " " + d.description));
    } else {
      add(d.description);
    }
    if (!d.driver.empty()) {
      const std::string driver = PrintableText(d.driver);
      // The driver follows the other parts in parentheses, or stands alone when there are none.
      about += about.empty() ? "driver " + driver : " (driver " + driver + ")";
    }
    if (!about.empty()) out += "    " + about + "\n";
    // Each by-id and by-path name gets its own indented line.
    for (const std::string& name : d.byId) out += "    " + PrintableText(name) + "\n";
    for (const std::string& name : d.byPath) out += "    " + PrintableText(name) + "\n";
  }
  return out;
}

std::string PortsJson(const std::vector<PortEntry>& ports, const std::vector<PortInfo>& devices) {
  Json portList = Json::array();
  for (const PortEntry& p : ports) {
    // In the JSON, port is "COM3", without the space the text listing uses, and number carries the
    // number on its own.
    portList.push_back({{"port", "COM" + std::to_string(p.number)},
                        {"number", p.number},
                        {"device", StringOrNull(p.device)},
                        {"link", StringOrNull(p.link)},
                        {"present", p.present},
                        {"problem", StringOrNull(p.problem)}});
  }
  Json deviceList = Json::array();
  for (const PortInfo& d : devices) {
    Json usb = nullptr;
    if (IsUsb(d)) {
      // Ids the system did not give are null, and so are empty USB strings.
      usb = {{"vendor_id", d.hasUsbIds ? Json(HexId(d.vendorId)) : Json(nullptr)},
             {"product_id", d.hasUsbIds ? Json(HexId(d.productId)) : Json(nullptr)},
             {"manufacturer", StringOrNull(d.manufacturer)},
             {"product", StringOrNull(d.product)},
             {"serial_number", StringOrNull(d.serialNumber)}};
    }
    deviceList.push_back({{"device", d.path},
                          {"kind", KindName(d.kind)},
                          {"driver", StringOrNull(d.driver)},
                          {"description", StringOrNull(d.description)},
                          {"by_id", d.byId},
                          {"by_path", d.byPath},
                          {"usb", usb},
                          {"com_ports", d.comNumbers}});
  }
  // Ports and devices make up one object, followed by a newline.
  return Dump(Json{{"ports", portList}, {"devices", deviceList}}) + "\n";
}

// Dumping a lone string gives it quoted and escaped, with invalid UTF-8 replaced.
std::string JsonString(std::string_view text) { return Dump(Json(std::string(text))); }

}  // namespace tavrel::cli
