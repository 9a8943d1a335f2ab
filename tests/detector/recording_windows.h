// A DetectorWindows that holds the state the windows would show and records what the
// detector did to it, including the state at the moment the Results window opened.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "present/detector_windows.h"

struct WindowsState {
  bool okEnabled = true;
  bool busyCursor = false;
  std::array<bool, 3> panelVisible{};                        // indexed by OutcomePanel
  std::array<std::string, 4> valueText{"-", "-", "-", "-"};  // indexed by ValuePanel

  bool Visible(tavrel::present::OutcomePanel panel) const {
    return panelVisible[static_cast<int>(panel)];
  }
  const std::string& Text(tavrel::present::ValuePanel panel) const {
    return valueText[static_cast<int>(panel)];
  }
};

struct Warning {
  std::string text;
  std::string caption;
  std::string detail;
};

class RecordingWindows : public tavrel::present::DetectorWindows {
 public:
  // Choices made in the main window.
  int portItem = 0;
  bool detectSettings = true;
  int baudItem = 6;
  int dataItem = 0;
  int parityItem = 0;
  int stopItem = 0;

  WindowsState state;
  std::vector<Warning> warnings;
  std::vector<WindowsState> shownResults;  // state at each modal showing
  int valueTextWrites = 0;
  int okWrites = 0;
  int cursorWrites = 0;
  // Called when the Results window opens (e.g. to take the time).
  std::function<void()> onShowResults;

  int SelectedPortItem() override { return portItem; }
  bool DetectSettingsChosen() override { return detectSettings; }
  int BaudRateItem() override { return baudItem; }
  int DataBitsItem() override { return dataItem; }
  int ParityItem() override { return parityItem; }
  int StopBitsItem() override { return stopItem; }
  void SetOkEnabled(bool enabled) override {
    ++okWrites;
    state.okEnabled = enabled;
  }
  void SetBusyCursor(bool busy) override {
    ++cursorWrites;
    state.busyCursor = busy;
  }
  void ShowWarning(const char* text, const char* caption, const char* detail) override {
    warnings.push_back({text, caption, detail});
  }
  void SetPanelVisible(tavrel::present::OutcomePanel panel, bool visible) override {
    state.panelVisible[static_cast<int>(panel)] = visible;
  }
  void SetValueText(tavrel::present::ValuePanel panel, const char* text) override {
    ++valueTextWrites;
    state.valueText[static_cast<int>(panel)] = text;
  }
  void ShowResults() override {
    shownResults.push_back(state);
    if (onShowResults) onShowResults();
  }

  const WindowsState& LastResults() const { return shownResults.back(); }
};
