// One run of the tool against a receiver simulated on the in-process line, printed as one
// line for coverage.sh:
//   detector_coverage detect BAUD PARITY STOP [drop]
//       the receiver at BAUD PARITY 8 STOP; prints what the scan reports and how long it took.
//       With "drop", the receiver's UART drops bytes with parity or framing errors (and the
//       frame they were in) instead of passing them on.
//   detector_coverage set BAUD PARITY STOP TO_BAUD TO_PARITY TO_STOP
//       "Set Receiver To:" TO_* from a receiver at BAUD PARITY 8 STOP; prints whether the new
//       settings were confirmed and what the receiver ended at.
// PARITY is None, Odd or Even. With COVERAGE_SCAN=quick in the environment the run uses the
// quick scan (nothing remembered) instead of the full one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "detector/detector.h"
#include "detector/scan_plan.h"
#include "detector/settings_tables.h"
#include "present/detector_controller.h"
#include "present/run_one_port.h"
#include "serial/serial.h"
#include "sim/simulator.h"

using namespace tavrel::detector;
using namespace tavrel::present;
using namespace tavrel::serial;

namespace {

class CoverageWindows : public DetectorWindows {
 public:
  int portItem = 0;
  bool detect = true;
  int items[4] = {6, 0, 0, 0};  // baud, data bits, parity, stop bits
  bool visible[3] = {};
  std::string text[4];
  std::chrono::steady_clock::time_point resultsAt;

  int SelectedPortItem() override { return portItem; }
  bool DetectSettingsChosen() override { return detect; }
  int BaudRateItem() override { return items[0]; }
  int DataBitsItem() override { return items[1]; }
  int ParityItem() override { return items[2]; }
  int StopBitsItem() override { return items[3]; }
  void SetOkEnabled(bool) override {}
  void SetBusyCursor(bool) override {}
  void ShowWarning(const char* message, const char*, const char* detail) override {
    std::fprintf(stderr, "%s %s\n", message, detail);
  }
  void SetPanelVisible(OutcomePanel panel, bool shown) override {
    visible[static_cast<int>(panel)] = shown;
  }
  void SetValueText(ValuePanel panel, const char* value) override {
    text[static_cast<int>(panel)] = value;
  }
  void ShowResults() override { resultsAt = std::chrono::steady_clock::now(); }
};

int Index(const char* value, int first, int count) {
  for (int i = 0; i < count; ++i)
    if (std::strcmp(SettingTextTable[first + i], value) == 0) return i;
  std::fprintf(stderr, "unknown setting %s\n", value);
  std::exit(2);
}

tavrel::sim::LineSettings Settings(const char* baud, const char* parity, const char* stop) {
  return {BaudRateTable[Index(baud, 0, kBaudCount)],
          static_cast<tavrel::sim::Parity>(
              ParityCodeTable[Index(parity, kParityTextBase, kParityCount)]),
          8, StopBitsTable[Index(stop, kStopBitsTextBase, kStopBitsCount)]};
}

}  // namespace

int main(int argc, char** argv) {
  const bool drop = argc == 6 && std::strcmp(argv[5], "drop") == 0;
  const bool detect = (argc == 5 || drop) && std::strcmp(argv[1], "detect") == 0;
  const bool set = argc == 8 && std::strcmp(argv[1], "set") == 0;
  if (!detect && !set) {
    std::fprintf(
        stderr,
        "usage: %s detect BAUD PARITY STOP [drop] | set BAUD PARITY STOP TO_BAUD TO_PARITY "
        "TO_STOP\n",
        argv[0]);
    return 2;
  }
  tavrel::sim::Options options;
  options.settings = Settings(argv[2], argv[3], argv[4]);
  options.dropErroredBytes = drop;
  // With COVERAGE_LOG set, the simulator's log goes to stderr, to see why a run ended as it did.
  if (std::getenv("COVERAGE_LOG") != nullptr)
    options.logSink = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  std::string error;
  auto simulator = tavrel::sim::Simulator::StartInProcess(1, options, &error);
  if (!simulator) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 2;
  }

  CoverageWindows windows;
  windows.detect = detect;
  if (set) {
    windows.items[0] = Index(argv[5], 0, kBaudCount);
    windows.items[2] = Index(argv[6], kParityTextBase, kParityCount);
    windows.items[3] = Index(argv[7], kStopBitsTextBase, kStopBitsCount);
  }
  LiveReceiverPort port;
  DetectorController controller(windows, port);
  const char* scan = std::getenv("COVERAGE_SCAN");
  const bool quick = scan != nullptr && std::strcmp(scan, "quick") == 0;
  const auto t0 = std::chrono::steady_clock::now();
  PortRunRequest request = controller.ReadRequest();
  // Nothing remembered is read or kept: each run starts from the plan's own order.
  request.memoryKey.clear();
  if (quick) request.scan = ScanKind::Quick;
  controller.Present(RunOnePort(controller, request, nullptr, nullptr).outcome);
  const double seconds = std::chrono::duration<double>(windows.resultsAt - t0).count();

  const std::string receiver = tavrel::sim::ToString(options.settings);
  const std::string shown =
      windows.text[0] + " " + windows.text[2] + " " + windows.text[1] + " " + windows.text[3];
  const bool success = windows.visible[static_cast<int>(OutcomePanel::Success)];
  if (detect) {
    std::printf("%-16s | %-8s | %-16s | %6.1f\n", receiver.c_str(), drop ? "drops" : "delivers",
                success ? shown.c_str() : "FAILED", seconds);
  } else {
    const std::string target = std::string(argv[5]) + " " + argv[6] + " 8 " + argv[7];
    const char* outcome = windows.visible[static_cast<int>(OutcomePanel::Fail)]
                              ? "not found"
                              : (success ? "confirmed" : "NOT confirmed");
    std::printf("%-16s | %-16s | %-13s | %-16s | %6.1f\n", receiver.c_str(), target.c_str(),
                outcome, tavrel::sim::ToString(simulator->Settings()).c_str(), seconds);
  }
  // The run leaves the port open, as the tool does; close it before the simulator goes.
  SerialCloseAll();
  simulator->Stop();
  return 0;
}
