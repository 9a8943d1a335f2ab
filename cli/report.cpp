#include "cli/report.h"

#include <algorithm>
#include <cstdio>

#include "detector/scan_plan.h"
#include "present/outcome_words.h"

namespace cli {

namespace {

std::string SettingsJson(const LineSettings& s) {
  if (!IsCombination(s)) return "null";
  return "{\"baud\":" + std::to_string(BaudRateTable[s.BaudIndex]) +
         ",\"data\":" + std::to_string(DataBitsTable[s.DataBitsIndex]) +
         ",\"parity\":" + JsonString(SettingTextTable[kParityTextBase + s.ParityIndex]) +
         ",\"stop\":" + std::to_string(StopBitsTable[s.StopBitsIndex]) + "}";
}

std::string StringOrNull(const std::string& text) {
  return text.empty() ? "null" : JsonString(text);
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
  return "other";
}

bool HasFailure(const Outcome& outcome) {
  return outcome.kind == OutcomeKind::OpenFailed || outcome.kind == OutcomeKind::PortLost ||
         outcome.kind == OutcomeKind::PortNotSending ||
         (outcome.kind == OutcomeKind::SetNotConfirmed &&
          outcome.failure.kind != SerialFailureKind::None);
}

// "COM 3 (/dev/ttyUSB0)", or the device alone when --device named it.
std::string PortPhrase(const RunReport& r) {
  if (r.port.empty()) return r.device;
  std::string phrase = "COM " + r.port.substr(3);
  if (!r.device.empty()) phrase += " (" + r.device + ")";
  return phrase;
}

// The same before a failure's description, which names the device itself when it can.
std::string FailedPortPhrase(const RunReport& r) {
  if (r.outcome.failure.device.empty()) return PortPhrase(r);
  return r.port.empty() ? "the device" : "COM " + r.port.substr(3);
}

void AppendUtf8(std::string* out, unsigned code) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at text[i], or 0 when the bytes there form none
// (overlong forms, surrogates and code points above U+10FFFF included).
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  unsigned min;
  unsigned code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    min = 0x80;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    min = 0x800;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    min = 0x10000;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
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
  return stopSignal > 0 ? 128 + stopSignal : kExitInterrupted;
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
  if (!Succeeded(r.outcome.kind)) return {};
  return SettingsText(SettingsInForce(r.outcome)) + "\n";
}

std::string RunMessage(const RunReport& r) {
  return cli_words::SkippedLines(r.outcome) + OutcomeMessage(r);
}

std::string OutcomeMessage(const RunReport& r) {
  return cli_words::OutcomeMessage(r.outcome, PortPhrase(r), FailedPortPhrase(r));
}

std::string SkippedJson(const Outcome& o) {
  std::string out = "[";
  for (const SkippedCombination& skipped : o.skipped) {
    if (out.size() > 1) out += ",";
    out += "{\"settings\":" + SettingsJson(skipped.settings) +
           ",\"reason\":" + JsonString(FailureReason(skipped.why)) + "}";
  }
  return out + "]";
}

std::string RunJson(const RunReport& r) {
  const Outcome& o = r.outcome;
  std::string failure = "null";
  if (HasFailure(o)) {
    failure = "{\"kind\":" + JsonString(FailureKindName(o.failure.kind)) +
              ",\"code\":" + std::to_string(o.failure.code) +
              ",\"text\":" + JsonString(o.failure.text) +
              ",\"device\":" + StringOrNull(o.failure.device) +
              ",\"message\":" + JsonString(FailureReason(o.failure)) + "}";
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", r.seconds < 0 ? 0.0 : r.seconds);
  const bool succeeded = Succeeded(o.kind);
  return std::string("{\"command\":") + (r.set ? "\"set\"" : "\"detect\"") +
         ",\"outcome\":" + JsonString(OutcomeName(o.kind)) +
         ",\"exit_status\":" + std::to_string(ExitStatus(o.kind, r.stopSignal)) +
         ",\"port\":" + StringOrNull(r.port) + ",\"device\":" + StringOrNull(r.device) +
         ",\"settings\":" + (succeeded ? SettingsJson(SettingsInForce(o)) : "null") +
         ",\"found\":" + SettingsJson(o.found) +
         ",\"chosen\":" + (r.set ? SettingsJson(o.chosen) : "null") + ",\"failure\":" + failure +
         ",\"scan\":" + JsonString(ScanKindName(o.scan)) + ",\"skipped\":" + SkippedJson(o) +
         ",\"seconds\":" + seconds + "}\n";
}

std::string PortsText(const std::vector<PortEntry>& ports) {
  std::size_t width = 0;
  for (const PortEntry& p : ports) width = std::max(width, p.device.size());
  std::string out;
  for (const PortEntry& p : ports) {
    std::string line = "COM " + std::to_string(p.number);
    line.resize(8, ' ');
    line += p.device;
    line.resize(8 + width + 3, ' ');
    line += p.present ? "present" : "missing";
    if (!p.link.empty()) line += "   link " + p.link;
    if (!p.problem.empty()) line += "   " + p.problem;
    out += line + "\n";
  }
  return out;
}

namespace {

std::string ComList(const std::vector<int>& numbers) {
  std::string out;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    out += (i > 0 ? ", COM " : "COM ") + std::to_string(numbers[i]);
  }
  return out;
}

std::string JsonStrings(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i > 0 ? "," : "") + JsonString(texts[i]);
  return out + "]";
}

bool HasUsb(const SerialDeviceInfo& d) { return !d.usbVendorId.empty(); }

}  // namespace

std::string DevicesText(const std::vector<SerialDeviceInfo>& devices) {
  std::string out = "\nSerial devices present:\n";
  if (devices.empty()) return out + "    none found\n";
  std::size_t width = 0;
  for (const SerialDeviceInfo& d : devices) width = std::max(width, d.path.size());
  for (const SerialDeviceInfo& d : devices) {
    std::string line = d.path;
    line.resize(width + 3, ' ');
    line += d.comNumbers.empty() ? "not on a COM port (tavrel-cli ports --help: how)"
                                 : "on " + ComList(d.comNumbers);
    out += line + "\n";
    std::string about;
    const auto add = [&about](const std::string& part) {
      if (!part.empty()) about += (about.empty() ? "" : ", ") + part;
    };
    if (HasUsb(d)) {
      add(d.description);  // Windows: the friendly name; Linux has none for USB
      add("USB " + d.usbVendorId + ":" + d.usbProductId);
      add(d.manufacturer);
      add(d.product);
      if (!d.serialNumber.empty()) add("serial number " + d.serialNumber);
    } else if (d.kind == "uart") {
      add("UART" + (d.description.empty() ? std::string() : " " + d.description));
    } else {
      add(d.description);
    }
    if (!d.driver.empty()) {
      about += about.empty() ? "driver " + d.driver : " (driver " + d.driver + ")";
    }
    if (!about.empty()) out += "    " + about + "\n";
    for (const std::string& name : d.byId) out += "    " + name + "\n";
    for (const std::string& name : d.byPath) out += "    " + name + "\n";
  }
  return out;
}

std::string PortsJson(const std::vector<PortEntry>& ports,
                      const std::vector<SerialDeviceInfo>& devices) {
  std::string out = "{\"ports\":[";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const PortEntry& p = ports[i];
    if (i > 0) out += ",";
    out += "{\"port\":\"COM" + std::to_string(p.number) +
           "\",\"number\":" + std::to_string(p.number) + ",\"device\":" + StringOrNull(p.device) +
           ",\"link\":" + StringOrNull(p.link) + ",\"present\":" + (p.present ? "true" : "false") +
           ",\"problem\":" + StringOrNull(p.problem) + "}";
  }
  out += "],\"devices\":[";
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const SerialDeviceInfo& d = devices[i];
    if (i > 0) out += ",";
    std::string usb = "null";
    if (HasUsb(d)) {
      usb = "{\"vendor_id\":" + JsonString(d.usbVendorId) +
            ",\"product_id\":" + JsonString(d.usbProductId) +
            ",\"manufacturer\":" + StringOrNull(d.manufacturer) +
            ",\"product\":" + StringOrNull(d.product) +
            ",\"serial_number\":" + StringOrNull(d.serialNumber) + "}";
    }
    std::string coms = "[";
    for (std::size_t k = 0; k < d.comNumbers.size(); ++k) {
      coms += (k > 0 ? "," : "") + std::to_string(d.comNumbers[k]);
    }
    out += "{\"device\":" + JsonString(d.path) + ",\"kind\":" + JsonString(d.kind) +
           ",\"driver\":" + StringOrNull(d.driver) +
           ",\"description\":" + StringOrNull(d.description) + ",\"by_id\":" + JsonStrings(d.byId) +
           ",\"by_path\":" + JsonStrings(d.byPath) + ",\"usb\":" + usb + ",\"com_ports\":" + coms +
           "]}";
  }
  return out + "]}\n";
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = Utf8Length(text, i);
      if (length == 0) {
        AppendUtf8(&out, 0xFFFD);
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

}  // namespace cli
