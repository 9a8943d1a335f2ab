// Whole scans over a network port on a slow link: the scripted RFC 2217 server (tests/support)
// delays every byte each way, and serves the in-process line to the receiver simulator, which
// carries parity (unlike a pseudo-terminal), announcing each byte that arrived with a line error
// as a server does. The tool's "COM 5" is mapped to the server; the detector runs whole.
//
// However long the round trip, the receiver's settings are named right, or the port fails saying
// that the round trip is longer than the scan can wait for: never a wrong answer, never a silent
// "not found". Each scan keeps the quick scan's own order to the receiver's baud rate, so that a
// case takes seconds rather than minutes; the combinations before the receiver's are where a late
// reply would be taken for the wrong one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "detector/receiver_port.h"
#include "detector/scan_plan.h"
#include "serial/serial.h"
#include "sim/inprocess_line.h"
#include "sim/simulator.h"
#include "tests/e2e/ser2net_fixture.h"
#include "tests/support/fake_rfc2217_server.h"
#include "tests/support/temp_config_dir.h"

using namespace tavrel::detector;
using namespace tavrel::serial;

namespace e2e {
namespace {

using test_support::Bytes;
using test_support::FakeRfc2217Server;

constexpr int kCom = 5;       // the tool's port, mapped to the server
constexpr int kLineCom = 25;  // the name the simulator's in-process line is registered under
constexpr int kBaudItem4800 = 5;
constexpr int kBaudItem9600 = 6;

// The simulator's in-process line as the server's serial line: settings go onto the PC's UART
// there, data passes through it.
class SimulatedLine final : public test_support::ServedLine {
 public:
  explicit SimulatedLine(std::unique_ptr<tavrel::sim::PcPort> port) : port_(std::move(port)) {
    port_->SetupQueues(4096, 4096);
  }

  Bytes Apply(std::uint8_t code, const Bytes& value) override {
    tavrel::sim::LineSettings now;
    port_->GetLine(&now);
    const bool query = std::all_of(value.begin(), value.end(), [](auto b) { return b == 0; });
    if (!query && !value.empty()) {
      tavrel::sim::LineSettings next = now;
      switch (code) {
        case 1:
          next.baudRate = 0;
          for (std::uint8_t b : value) next.baudRate = next.baudRate * 256 + b;
          break;
        case 2:
          next.dataBits = value[0];
          break;
        case 3:
          next.parity = static_cast<tavrel::sim::Parity>(value[0] - 1);
          break;
        case 4:
          next.stopBits = value[0] == 2 ? 2 : value[0] == 1 ? 1 : 0;
          break;
      }
      if (port_->SetLine(next)) now = next;
    }
    switch (code) {
      case 1: {
        const auto baud = static_cast<std::uint32_t>(now.baudRate);
        return {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
                static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
      }
      case 2:
        return {static_cast<std::uint8_t>(now.dataBits)};
      case 3:
        return {static_cast<std::uint8_t>(static_cast<int>(now.parity) + 1)};
      default:
        return {static_cast<std::uint8_t>(now.stopBits)};
    }
  }

  void PurgeReceived() override { port_->Purge(true, false); }

  void Write(const Bytes& data) override {
    unsent_.insert(unsent_.end(), data.begin(), data.end());
    Flush();
  }

  void Read(Bytes* data, Bytes* errors) override {
    Flush();
    std::uint8_t buffer[256];
    std::uint8_t marks[256];
    for (;;) {
      const int n = port_->Read(buffer, sizeof buffer, marks);
      if (n <= 0) return;
      data->insert(data->end(), buffer, buffer + n);
      errors->insert(errors->end(), marks, marks + n);
    }
  }

 private:
  void Flush() {
    if (unsent_.empty()) return;
    const int n = port_->Write(unsent_.data(), static_cast<int>(unsent_.size()));
    if (n > 0) unsent_.erase(unsent_.begin(), unsent_.begin() + n);
  }

  std::unique_ptr<tavrel::sim::PcPort> port_;
  Bytes unsent_;
};

struct DelayCase {
  const char* name;
  int delayEachWayMs;
  tavrel::sim::LineSettings receiver;
  LineSettings named;  // the indices the run must name; BaudIndex 9 when it must fail
};

constexpr LineSettings kMustFail{9, 3, 1, 2};

// The quick scan's order, kept to the combinations of one baud rate.
ScanPlan QuickPlanAtBaud(int baudIndex) {
  ScanPlan plan = QuickScanPlan();
  plan.order.erase(
      std::remove_if(plan.order.begin(), plan.order.end(),
                     [baudIndex](const LineSettings& s) { return s.BaudIndex != baudIndex; }),
      plan.order.end());
  return plan;
}

class SlowNetworkScan : public ::testing::TestWithParam<DelayCase> {
 protected:
  void TearDown() override { SerialCloseAll(); }
  test_support::TempConfigDir config_;
};

TEST_P(SlowNetworkScan, NamesTheReceiversSettingsOrSaysTheLinkIsTooSlow) {
  const DelayCase& c = GetParam();
  tavrel::sim::Options options;
  options.settings = c.receiver;
  std::string error;
  const std::unique_ptr<tavrel::sim::Simulator> simulator =
      tavrel::sim::Simulator::StartInProcess(kLineCom, options, &error);
  ASSERT_TRUE(simulator) << error;
  std::unique_ptr<tavrel::sim::PcPort> pcEnd =
      tavrel::sim::PcPort::Open(("COM" + std::to_string(kLineCom)).c_str());
  ASSERT_TRUE(pcEnd);
  SimulatedLine line(std::move(pcEnd));

  test_support::FakeRfc2217Behaviour behaviour;
  behaviour.delay = std::chrono::milliseconds(c.delayEachWayMs);
  behaviour.line = &line;
  FakeRfc2217Server server(behaviour);
  ASSERT_TRUE(server.Listening());
  MapComToUrl(config_.path(), kCom, server.Url());

  LiveReceiverPort port;
  Detector detector(port);
  RunRequest request;
  request.port = kCom;
  request.plan = QuickPlanAtBaud(c.receiver.baudRate == 4800 ? kBaudItem4800 : kBaudItem9600);
  const Outcome outcome = detector.Run(request, nullptr, nullptr);
  const int latencyMs = SerialRxLatencyMs(kCom);
  SerialCloseAll();

  if (c.named.BaudIndex == kMustFail.BaudIndex) {
    // Failed at the open, where the round trip is first measured, and said why.
    EXPECT_EQ(outcome.kind, OutcomeKind::OpenFailed);
    EXPECT_EQ(outcome.failure.kind, SerialFailureKind::TimedOut);
    EXPECT_NE(outcome.failure.text.find("is longer than 4 s, the most the scan can wait"),
              std::string::npos)
        << outcome.failure.text;
    EXPECT_EQ(outcome.failure.device, server.Url());
    return;
  }
  ASSERT_EQ(outcome.kind, OutcomeKind::Detected)
      << "failure: " << outcome.failure.text << " (latency " << latencyMs << " ms)";
  EXPECT_EQ(outcome.found.BaudIndex, c.named.BaudIndex);
  EXPECT_EQ(outcome.found.ParityIndex, c.named.ParityIndex);
  EXPECT_EQ(outcome.found.DataBitsIndex, c.named.DataBitsIndex);
  EXPECT_EQ(outcome.found.StopBitsIndex, c.named.StopBitsIndex);
  EXPECT_GE(latencyMs, 2 * c.delayEachWayMs) << "the round trip was measured whole";
}

// Round trips of 1.2 s and 2.4 s (a satellite hop, a congested cellular link) must work; 5 s is
// beyond the longest a scan can wait for (4 s) and must fail saying so.
INSTANTIATE_TEST_SUITE_P(
    DelaysEachWay, SlowNetworkScan,
    ::testing::Values(
        DelayCase{
            "Receiver9600None_0_6s", 600, {9600, tavrel::sim::Parity::None, 8, 1}, {6, 0, 0, 0}},
        DelayCase{
            "Receiver4800Odd_0_6s", 600, {4800, tavrel::sim::Parity::Odd, 8, 1}, {5, 1, 0, 0}},
        DelayCase{
            "Receiver9600None_1_2s", 1200, {9600, tavrel::sim::Parity::None, 8, 1}, {6, 0, 0, 0}},
        DelayCase{
            "Receiver4800Odd_1_2s", 1200, {4800, tavrel::sim::Parity::Odd, 8, 1}, {5, 1, 0, 0}},
        DelayCase{
            "Receiver9600None_2_5s", 2500, {9600, tavrel::sim::Parity::None, 8, 1}, kMustFail},
        DelayCase{"Receiver4800Odd_2_5s", 2500, {4800, tavrel::sim::Parity::Odd, 8, 1}, kMustFail}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
