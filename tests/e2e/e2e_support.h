// Shared by the end-to-end tests: a fixture for whole runs, a timed run of the real detector
// over the live port, and readings of the simulator's log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../detector/recording_windows.h"
#include "detector/detector.h"
#include "detector/receiver_port.h"
#include "present/detector_controller.h"
#include "present/outcome_words.h"
#include "sim/simulator.h"

namespace e2e {

// A live port of its own, made before the forwarding port that wraps it.
struct OwnLivePort {
  tavrel::detector::LiveReceiverPort live_;
};

// The live port, noting the line settings in force at each probe the tool hands to it.
class ProbeNotingPort : private OwnLivePort, public tavrel::detector::ForwardingReceiverPort {
 public:
  ProbeNotingPort() : tavrel::detector::ForwardingReceiverPort(live_) {}
  std::vector<std::string> probes;  // "9600 None 8 1" per probe, in order
  std::size_t probesBeforePortConfig = 0;

  bool OpenLink(tavrel::serial::PortNumber port, std::int32_t baudRate, std::int32_t dataBits,
                std::uint8_t parity, std::uint8_t stopBits) override;
  bool Configure(tavrel::serial::PortNumber port, std::int32_t baudRate, std::int32_t parity,
                 std::int32_t dataBits, std::int32_t stopBits) override;
  void SendProbe() override;
  void SendPortConfig(const tavrel::link::PortConfigRequest& request) override {
    probesBeforePortConfig = probes.size();
    live_.SendPortConfig(request);
  }

 private:
  std::string line_;
};

// What a whole run needs: the receiver, windows that record what the tool shows, and the port.
class RunTest : public ::testing::Test {
 protected:
  // The tool leaves its port open; close it before the receiver goes away.
  void TearDown() override;

  std::unique_ptr<tavrel::sim::Simulator> simulator;
  RecordingWindows windows;
  ProbeNotingPort port;
};

struct RunResult {
  std::chrono::milliseconds toResults{0};  // click to the Results window
  double resultsSimTime = 0;               // the simulator's clock when the Results window opened
};

// A combination as the tables write it ("9600 None 8 1"); "nothing" for none.
std::string SettingsText(const tavrel::detector::LineSettings& settings);

// Clicks OK on a controller over `port` and returns when the Results window has opened
// (the recording windows do not block).
RunResult ClickOk(RecordingWindows& windows, tavrel::detector::ReceiverPort& port,
                  const tavrel::sim::Simulator& simulator);

// The probes the tool handed to the port, counted per line setting.
std::map<std::string, int> CountPerSetting(const std::vector<std::string>& probes);

// From the receiver's end of the wire, the PC's line settings as bytes arrived, with repeats
// collapsed: one entry per change, in order.
std::vector<std::string> PcSettingsSeen(const std::vector<tavrel::sim::Event>& events);

// Over a pty the simulator reads the PC's settings and bytes when its thread gets to run; on a
// busy machine that may be only after the PC has switched again, and the bytes then count under
// the later settings. So a change can go missing from what the receiver's end saw, but none comes
// out of order or from elsewhere: `seen` must be `expected` with entries left out (half at most:
// with every core busy a fifth went missing in runs here), and end as it ends.
void ExpectSeenInOrderOverPty(const std::vector<std::string>& seen,
                              const std::vector<std::string>& expected);

int Total(const std::map<std::string, int>& counts);

// Bytes that left the PC per PC setting, counted once each from the bursts of a simulator that
// logs clean bursts too (sim::Options::logCleanBursts).
std::map<std::string, int> PcBytesSent(const std::vector<tavrel::sim::Event>& events);

std::vector<tavrel::sim::Event> Only(const std::vector<tavrel::sim::Event>& events,
                                     tavrel::sim::EventKind kind, int packetId = -1);

tavrel::sim::LineSettings Line(int baud, tavrel::sim::Parity parity, int stop);

// The simulator's log, to stderr, when TAVREL_E2E_LOG is set: to see why a run went as it did.
void DumpLogIfAsked(const tavrel::sim::Simulator& simulator);

}  // namespace e2e
