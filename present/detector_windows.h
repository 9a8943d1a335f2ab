// What the scan and the result report need from the windows. The Qt windows implement it;
// tests implement it with a recording fake, so the whole run works without a toolkit.
#pragma once

namespace tavrel::present {

enum class OutcomePanel { Fail, Success, Fail2 };
enum class ValuePanel { BaudRate, DataBits, Parity, StopBits };

class DetectorWindows {
 public:
  virtual ~DetectorWindows() = default;

  // Main window.
  virtual int SelectedPortItem() = 0;  // -1 when no list item is selected
  virtual bool DetectSettingsChosen() = 0;
  virtual int BaudRateItem() = 0;
  virtual int DataBitsItem() = 0;
  virtual int ParityItem() = 0;
  virtual int StopBitsItem() = 0;
  // Whether the quick scan is chosen; windows without the choice run the full scan.
  virtual bool QuickScanChosen() const { return false; }
  virtual void SetOkEnabled(bool enabled) = 0;
  virtual void SetBusyCursor(bool busy) = 0;
  // Modal; returns when the user has closed the box. detail: why, in more words (may be empty).
  virtual void ShowWarning(const char* text, const char* caption, const char* detail) = 0;

  // Results window.
  virtual void SetPanelVisible(OutcomePanel panel, bool visible) = 0;
  virtual void SetValueText(ValuePanel panel, const char* text) = 0;
  // Modal; returns when the Results window has closed.
  virtual void ShowResults() = 0;
};

}  // namespace tavrel::present
