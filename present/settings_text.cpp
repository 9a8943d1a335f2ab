/*
 * Spells a LineSettings from one flat SettingTextTable: baud words start at index zero and each
 * other setting's words start at its own base offset.
 */
#include "present/settings_text.h"

#include "detector/scan_plan.h"

namespace tavrel::present {

using namespace tavrel::detector;

namespace {

const char* Baud(const LineSettings& s) { return SettingTextTable[s.BaudIndex]; }
const char* Parity(const LineSettings& s) {
  return SettingTextTable[kParityTextBase + s.ParityIndex];
}
const char* DataBits(const LineSettings& s) {
  return SettingTextTable[kDataBitsTextBase + s.DataBitsIndex];
}
const char* StopBits(const LineSettings& s) {
  return SettingTextTable[kStopBitsTextBase + s.StopBitsIndex];
}

}  // namespace

std::string SettingsPhrase(const LineSettings& s) {
  // Settings outside the tables are turned away before any of their indices reach the table.
  if (!IsCombination(s)) return {};
  return std::string(Baud(s)) + " baud, " + Parity(s) + ", " + DataBits(s) + ", " + StopBits(s);
}

std::string SettingsText(const LineSettings& s) {
  if (!IsCombination(s)) return {};
  // The same words as SettingsPhrase, reordered and separated by single spaces.
  return std::string(Baud(s)) + " " + DataBits(s) + " " + Parity(s) + " " + StopBits(s);
}

std::string PortName(int port) { return "COM " + std::to_string(port); }

}  // namespace tavrel::present
