#include "detector/remembered_settings_text.h"

#include <sstream>

#include "detector/scan_plan.h"

namespace tavrel::detector {

namespace {

constexpr const char* kHeader =
    "# tavrel: the settings each port's receiver last answered at (baud parity data stop port)\n";

int IndexOfText(const std::string& text, int base, int count) {
  for (int i = 0; i < count; ++i)
    if (text == SettingTextTable[base + i]) return i;
  return -1;
}

std::string Format(const LineSettings& s) {
  return std::string(SettingTextTable[s.BaudIndex]) + ' ' +
         SettingTextTable[kParityTextBase + s.ParityIndex] + ' ' +
         SettingTextTable[kDataBitsTextBase + s.DataBitsIndex] + ' ' +
         SettingTextTable[kStopBitsTextBase + s.StopBitsIndex];
}

// One line "9600 None 8 1 PORT"; false for anything else. The port is the rest of the line, so
// a device path may hold spaces. A port name no writer keeps (a control character in it, say a
// CR left over from an editor) is no entry: written back without its last CR it would name
// another port.
bool ParseLine(const std::string& line, std::string* port, LineSettings* settings) {
  std::istringstream in(line);
  std::string baud, parity, data, stop;
  if (!(in >> baud >> parity >> data >> stop)) return false;
  std::string rest;
  std::getline(in, rest);
  if (rest.size() < 2 || rest.front() != ' ') return false;
  rest.erase(0, 1);
  const LineSettings s{IndexOfText(baud, 0, kBaudCount),
                       IndexOfText(parity, kParityTextBase, kParityCount),
                       IndexOfText(data, kDataBitsTextBase, kDataBitsCount),
                       IndexOfText(stop, kStopBitsTextBase, kStopBitsCount)};
  if (!IsCombination(s) || !StorablePortName(rest)) return false;
  *port = rest;
  *settings = s;
  return true;
}

}  // namespace

RememberedEntries ParseRememberedText(std::string_view text) {
  RememberedEntries entries;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    std::string port;
    LineSettings settings{};
    if (ParseLine(line, &port, &settings)) {
      entries.ports[port] = settings;
    } else {
      ++entries.garbledLines;
    }
  }
  return entries;
}

bool StorablePortName(std::string_view port) {
  if (port.empty() || port.front() == ' ' || port.front() == '#') return false;
  for (unsigned char c : port)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

std::string RememberedText(const std::map<std::string, LineSettings>& ports) {
  std::string text = kHeader;
  for (const auto& [name, s] : ports) text += Format(s) + ' ' + name + '\n';
  return text;
}

}  // namespace tavrel::detector
