// Whole detections by the Windows build under Wine: the detector, the link and the serial
// library against the receiver simulator on a pseudo-terminal offered as "COM 7". A pty
// carries no parity, so the simulator takes the PC's parity to be its own and the first
// parity tried at the right baud rate and stop bits answers.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "peer_client.h"
#include "present/detector_controller.h"
#include "recording_windows.h"
#include "serial/serial.h"

using namespace tavrel::detector;
using namespace tavrel::link;
using namespace tavrel::present;
using namespace tavrel::serial;

namespace {

using wine_test::Peer;

constexpr int kPort = 7;
constexpr int kPortItem = kPort - 1;
constexpr int kProbeId = 0x1F;
constexpr int kPortConfig = 0xBC;

class DetectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Connected()) << peer_.Error();
    windows_.portItem = kPortItem;
  }
  void TearDown() override {
    SerialCloseAll();
    if (HasFailure()) std::printf("simulator log:\n%s", peer_.SimLog(kPort).c_str());
  }

  void ExpectShown(const char* baud, const char* parity, const char* stop) {
    ASSERT_EQ(windows_.shownResults.size(), 1u);
    const WindowsState& shown = windows_.LastResults();
    EXPECT_TRUE(shown.Visible(OutcomePanel::Success));
    EXPECT_FALSE(shown.Visible(OutcomePanel::Fail));
    EXPECT_FALSE(shown.Visible(OutcomePanel::Fail2));
    EXPECT_EQ(shown.Text(ValuePanel::BaudRate), baud);
    EXPECT_EQ(shown.Text(ValuePanel::DataBits), "8");
    EXPECT_EQ(shown.Text(ValuePanel::Parity), parity);
    EXPECT_EQ(shown.Text(ValuePanel::StopBits), stop);
    EXPECT_TRUE(windows_.warnings.empty());
    EXPECT_TRUE(windows_.state.okEnabled);
    EXPECT_FALSE(windows_.state.busyCursor);
  }

  Peer peer_;
  RecordingWindows windows_;
};

TEST_F(DetectionTest, FindsReceiverAt9600None8Stop1) {
  ASSERT_TRUE(peer_.StartSim(kPort, "9600 none 8 1")) << peer_.Error();
  windows_.detectSettings = true;
  LiveReceiverPort port;
  DetectorController controller(windows_, port);
  controller.Button_OKClick();

  ExpectShown("9600", "None", "1");
  EXPECT_EQ(controller.SelectedPort, kPort);
  // The receiver read probes at its own baud rate only, answered, and kept its settings.
  const auto frames = peer_.SimFrames(kPort);
  ASSERT_FALSE(frames.empty());
  for (const auto& f : frames) {
    EXPECT_EQ(f.id, kProbeId);
    EXPECT_EQ(f.pcBaud, 9600);
  }
  EXPECT_TRUE(peer_.SimWait(kPort, "ReplySent", 1, 0));
  EXPECT_FALSE(peer_.SimWait(kPort, "SettingsSwitched", 1, 0));
  EXPECT_EQ(peer_.SimSettings(kPort), "9600 0 8 1");
}

TEST_F(DetectionTest, SetsReceiverTo19200None8Stop1AndConfirms) {
  ASSERT_TRUE(peer_.StartSim(kPort, "9600 none 8 1")) << peer_.Error();
  windows_.detectSettings = false;
  windows_.baudItem = 7;  // 19200
  windows_.dataItem = 0;
  windows_.parityItem = 0;
  windows_.stopItem = 0;
  LiveReceiverPort port;
  DetectorController controller(windows_, port);
  controller.Button_OKClick();

  ExpectShown("19200", "None", "1");
  EXPECT_EQ(peer_.SimSettings(kPort), "19200 0 8 1");
  // From the far end: the configuration packet arrived at the old settings, and probes at
  // the new ones were answered after it.
  const auto frames = peer_.SimFrames(kPort);
  std::size_t config = frames.size();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].id == kPortConfig) {
      EXPECT_EQ(config, frames.size()) << "one configuration packet";
      config = i;
    }
  }
  ASSERT_LT(config, frames.size());
  EXPECT_EQ(frames[config].pcBaud, 9600);
  ASSERT_LT(config + 1, frames.size()) << "a probe at the new settings";
  for (std::size_t i = config + 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].id, kProbeId);
    EXPECT_EQ(frames[i].pcBaud, 19200);
  }
}

// A port that another program left with hardware and XON/XOFF flow control on still scans:
// every configure turns them off.
TEST_F(DetectionTest, PortLeftWithFlowControlOnStillScans) {
  ASSERT_TRUE(peer_.StartSim(kPort, "9600 none 8 1")) << peer_.Error();
  {
    HANDLE other = CreateFileA("\\\\.\\COM7", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(other, &dcb));
    dcb.fOutxCtsFlow = TRUE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
    ASSERT_TRUE(SetCommState(other, &dcb));
    CloseHandle(other);
  }
  windows_.detectSettings = true;
  LiveReceiverPort port;
  DetectorController controller(windows_, port);
  controller.Button_OKClick();

  ExpectShown("9600", "None", "1");
  EXPECT_TRUE(peer_.SimWait(kPort, "ReplySent", 1, 0));
}

TEST_F(DetectionTest, SilentReceiverIsReportedUndetected) {
  ASSERT_TRUE(peer_.StartSim(kPort, "38400 none 8 1 silent")) << peer_.Error();
  windows_.detectSettings = true;
  LiveReceiverPort port;
  DetectorController controller(windows_, port);
  controller.Button_OKClick();

  ASSERT_EQ(windows_.shownResults.size(), 1u);
  const WindowsState& shown = windows_.LastResults();
  EXPECT_TRUE(shown.Visible(OutcomePanel::Fail));
  EXPECT_FALSE(shown.Visible(OutcomePanel::Success));
  EXPECT_FALSE(peer_.SimWait(kPort, "ReplySent", 1, 0));
}

TEST_F(DetectionTest, PortWithoutDeviceGivesTheWarning) {
  ASSERT_TRUE(peer_.HangUp(kPort));
  windows_.detectSettings = true;
  LiveReceiverPort port;
  DetectorController controller(windows_, port);
  controller.Button_OKClick();
  ASSERT_EQ(windows_.warnings.size(), 1u);
  EXPECT_EQ(windows_.warnings[0].text, "Could not open selected comm port.");
  // The detail names the device Windows was asked for, as the Win32 layer reported it.
  EXPECT_NE(windows_.warnings[0].detail.find("COM7"), std::string::npos)
      << windows_.warnings[0].detail;
  EXPECT_TRUE(windows_.shownResults.empty());
}

}  // namespace
