// The simulator on the in-process line: the serial library's platform calls reach it directly,
// so it sees every PC setting. First the platform layer's promises (exclusive open, settings a
// UART cannot take, queue counts at wire speed, purges, break, hang-up), then the receiver
// through the serial library and the real packet link.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/packet_link.h"
#include "link/port_config.h"
#include "serial/platform/serial_platform.h"
#include "serial/serial.h"
#include "sim/simulator.h"
#include "sim_test_support.h"

using namespace tavrel::link;
using namespace tavrel::serial;
using namespace tavrel::serial::platform;

namespace {

using namespace std::chrono_literals;
using simtest::ReceiverLink;
using tavrel::serial::platform::DeviceLine;
using tavrel::serial::platform::DeviceStatus;
using tavrel::sim::EventKind;
using tavrel::sim::LineSettings;
using tavrel::sim::Parity;
using Clock = std::chrono::steady_clock;

constexpr int kCom = 5;
constexpr PortNumber kPort = 5;
// A whole frame of four characters with packet id 0x1F and no body, framed like the reply that
// ReadDeliversTheReplyFrame builds (0x10 and the id first, 0x10 0x03 last); FrameSeen events
// report its id as 0x1F.
const std::vector<std::uint8_t> kProbe = {0x10, 0x1F, 0x10, 0x03};

// Each test calls Start first, because OpenDevice and SerialOpen on "COM5" fail while no simulator
// has registered that name. TearDown closes the PC side (the library's ports, then a raw device if
// one is open) before it stops the simulator.
class InProcess : public ::testing::Test {
 protected:
  void Start(const tavrel::sim::Options& options) {
    std::string error;
    // On failure StartInProcess returns null and fills error; SecondSimulatorCannotTakeTheSameName
    // relies on that text naming the line.
    simulator_ = tavrel::sim::Simulator::StartInProcess(kCom, options, &error);
    ASSERT_NE(simulator_, nullptr) << error;
  }
  void TearDown() override {
    SerialCloseAll();
    if (device_ != nullptr) tavrel::serial::platform::CloseDevice(device_);
    if (simulator_) simulator_->Stop();
  }
  // The raw platform device on "COM5", for the layer's own tests.
  void OpenDevice(const LineSettings& pc) {
    device_ = tavrel::serial::platform::OpenDevice("COM5",
                                                   tavrel::serial::platform::DeviceKind::Buffered);
    ASSERT_NE(device_, nullptr);
    // Both queues get 4096 bytes before the line is set; OutputQueueRefusesWhatItHasNoRoomFor
    // calls SetupQueues itself instead, to get a 16-byte output queue.
    ASSERT_TRUE(tavrel::serial::platform::SetupQueues(device_, 4096, 4096));
    DeviceLine line;
    line.baudRate = pc.baudRate;
    line.parity = static_cast<std::int32_t>(pc.parity);
    line.byteSize = pc.dataBits;
    // Only 2 maps to two stop bits and every other count to one. The Parity value is passed
    // through as the device's parity code, so Odd reads back as 1, as InProcessSetLine expects.
    line.stopBits = pc.stopBits == 2 ? tavrel::serial::platform::kTwoStopBits
                                     : tavrel::serial::platform::kOneStopBit;
    ASSERT_TRUE(tavrel::serial::platform::SetLine(device_, line));
  }
  DeviceStatus Status() {
    DeviceStatus status;
    // ClearError returns false once the line has hung up. The EXPECT records that as a failure,
    // but the status is still returned.
    EXPECT_TRUE(tavrel::serial::platform::ClearError(device_, &status));
    return status;
  }
  int WriteAll(const std::vector<std::uint8_t>& bytes) {
    // Returns how many bytes the device took. That can be fewer than asked when the output queue
    // is full (16 of 40), and it is -1 after a hang-up.
    return tavrel::serial::platform::Write(device_, bytes.data(), static_cast<int>(bytes.size()));
  }

  std::unique_ptr<tavrel::sim::Simulator> simulator_;
  tavrel::serial::platform::DeviceHandle device_ = nullptr;
};

// --- The platform layer. ------------------------------------------------------------------

TEST_F(InProcess, OpenIsExclusiveAndNeedsARegisteredReceiver) {
  Start(simtest::At({9600, Parity::None, 8, 1}));
  OpenDevice({9600, Parity::None, 8, 1});
  // COM5 is already held by the buffered open above, so a second open of the same line is refused,
  // whether it is named plainly or with the "\\.\" prefix.
  EXPECT_EQ(
      tavrel::serial::platform::OpenDevice("COM5", tavrel::serial::platform::DeviceKind::Direct),
      nullptr);
  EXPECT_EQ(tavrel::serial::platform::OpenDevice("\\\\.\\COM5",
                                                 tavrel::serial::platform::DeviceKind::Direct),
            nullptr);
  EXPECT_EQ(
      tavrel::serial::platform::OpenDevice("COM6", tavrel::serial::platform::DeviceKind::Direct),
      nullptr);
  EXPECT_FALSE(SerialOpen(6, kPortBuffered, 4096, 9600, 0, 8, 1));
  ASSERT_TRUE(tavrel::serial::platform::CloseDevice(device_));
  // Once COM5 is closed it opens again, and the lowercase name still finds it.
  device_ =
      tavrel::serial::platform::OpenDevice("com5", tavrel::serial::platform::DeviceKind::Direct);
  EXPECT_NE(device_, nullptr);
  // Only the two opens that succeeded are counted; the three refused ones add no PcOpened event.
  EXPECT_EQ(simulator_->CountEvents(EventKind::PcOpened), 2u);
  EXPECT_EQ(simulator_->CountEvents(EventKind::PcClosed), 1u);
}

TEST_F(InProcess, SecondSimulatorCannotTakeTheSameName) {
  Start(simtest::At({9600, Parity::None, 8, 1}));
  std::string error;
  EXPECT_EQ(
      tavrel::sim::Simulator::StartInProcess(kCom, simtest::At({9600, Parity::None, 8, 1}), &error),
      nullptr);
  EXPECT_NE(error.find("COM5"), std::string::npos) << error;
  simulator_->Stop();
  auto again =
      tavrel::sim::Simulator::StartInProcess(kCom, simtest::At({9600, Parity::None, 8, 1}), &error);
  EXPECT_NE(again, nullptr) << error;
}

// The receiver here runs at 38400 even 8 2, but a device that has just been opened reports 9600,
// no parity, 8 bits and one stop bit. The receiver's settings do not carry over into the PC line's
// defaults.
TEST_F(InProcess, FreshLineStartsAt9600None8One) {
  Start(simtest::At({38400, Parity::Even, 8, 2}));
  device_ =
      tavrel::serial::platform::OpenDevice("COM5", tavrel::serial::platform::DeviceKind::Buffered);
  ASSERT_NE(device_, nullptr);
  DeviceLine line;
  ASSERT_TRUE(tavrel::serial::platform::GetLine(device_, &line));
  EXPECT_EQ(line.baudRate, 9600);
  EXPECT_EQ(line.parity, 0);
  EXPECT_EQ(line.byteSize, 8);
  EXPECT_EQ(line.stopBits, tavrel::serial::platform::kOneStopBit);
}

struct LineCase {
  const char* name;
  DeviceLine line;
  bool accepted;
};

class InProcessSetLine : public InProcess, public ::testing::WithParamInterface<LineCase> {};

// The device starts at 1200, odd, 7 bits, two stop bits. A refused SetLine must leave all four
// fields as they were, and the simulator's view of the PC settings follows whatever the device now
// holds.
TEST_P(InProcessSetLine, TakesOnlyWhatAUartCan) {
  Start(simtest::At({9600, Parity::None, 8, 1}));
  OpenDevice({1200, Parity::Odd, 7, 2});
  const LineCase& c = GetParam();
  EXPECT_EQ(tavrel::serial::platform::SetLine(device_, c.line), c.accepted);
  DeviceLine now;
  ASSERT_TRUE(tavrel::serial::platform::GetLine(device_, &now));
  const DeviceLine expected = c.accepted ? c.line : DeviceLine{1200, 1, 7, 2};
  EXPECT_EQ(now.baudRate, expected.baudRate);
  EXPECT_EQ(now.parity, expected.parity);
  EXPECT_EQ(now.byteSize, expected.byteSize);
  EXPECT_EQ(now.stopBits, expected.stopBits);
  EXPECT_EQ(simulator_->PcSettings().baudRate, expected.baudRate);
}

// Stop-bit code 0 means one stop bit and 2 means two; code 1 (one and a half) is refused. Rates
// must be standard ones, so 1000 and 38401 fail, and 4 or 9 data bits and parity 5 are also out of
// range.
INSTANTIATE_TEST_SUITE_P(Cases, InProcessSetLine,
                         ::testing::Values(LineCase{"Baud110", {110, 0, 8, 0}, true},
                                           LineCase{"Baud38400EvenTwoStop", {38400, 2, 8, 2}, true},
                                           LineCase{"MarkSevenBits", {4800, 3, 7, 0}, true},
                                           LineCase{"Baud115200", {115200, 0, 8, 0}, true},
                                           LineCase{"BaudZero", {0, 0, 8, 0}, false},
                                           LineCase{"BaudNonStandard", {1000, 0, 8, 0}, false},
                                           LineCase{"Baud38401", {38401, 0, 8, 0}, false},
                                           LineCase{"FourDataBits", {9600, 0, 4, 0}, false},
                                           LineCase{"NineDataBits", {9600, 0, 9, 0}, false},
                                           LineCase{"ParityFive", {9600, 5, 8, 0}, false},
                                           LineCase{"OneAndAHalfStopBits", {9600, 0, 8, 1}, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(InProcess, OutputQueueDrainsAtTheBaudRate) {
  Start(simtest::At({1200, Parity::None, 8, 1}));
  OpenDevice({1200, Parity::None, 8, 1});
  const std::vector<std::uint8_t> bytes(24, 0x55);  // 24 x 10 bits at 1200 baud: 200 ms
  const auto start = Clock::now();
  ASSERT_EQ(WriteAll(bytes), 24);
  // Straight after the write, at most one of the 24 bytes can have moved to the wire, so 23 or
  // more are still counted.
  EXPECT_GE(Status().outQueue, 23u);
  ASSERT_TRUE(simtest::WaitUntil([&] { return Status().outQueue == 0; }, 10s));
  // 24 characters of 10 bits each at 1200 baud take 200 ms; 190 ms leaves a little slack for
  // timing.
  EXPECT_GE(Clock::now() - start, 190ms);
}

TEST_F(InProcess, OutputQueueRefusesWhatItHasNoRoomFor) {
  Start(simtest::At({300, Parity::None, 8, 1}));
  device_ =
      tavrel::serial::platform::OpenDevice("COM5", tavrel::serial::platform::DeviceKind::Buffered);
  ASSERT_NE(device_, nullptr);
  // 64 bytes in and 16 out, so the first 40-byte write is cut down to the 16 that fit.
  ASSERT_TRUE(tavrel::serial::platform::SetupQueues(device_, 64, 16));
  const std::vector<std::uint8_t> bytes(40, 0x41);
  EXPECT_EQ(WriteAll(bytes), 16);
  // A second write only fills the room the wire has made meanwhile: the queue holds at most
  // its 16 bytes plus the one being sent.
  WriteAll(bytes);
  EXPECT_LE(Status().outQueue, 17u);
}

TEST_F(InProcess, ReplyArrivesAtWireSpeedAndPurgeDiscardsIt) {
  Start(simtest::At({2400, Parity::None, 8, 1}));
  OpenDevice({2400, Parity::None, 8, 1});
  const auto start = Clock::now();
  ASSERT_EQ(WriteAll(kProbe), 4);
  // The probe (4 characters) and the reply (15 characters) at 2400 baud: 79 ms on the wire.
  ASSERT_TRUE(simtest::WaitUntil([&] { return Status().inQueue == 15; }, 10s));
  // Checked against 75 ms rather than the full 79 ms, for timing slack. Only the arrival of all 15
  // reply characters ends the wait.
  EXPECT_GE(Clock::now() - start, 75ms);
  // The first flag selects the input queue; PurgeOfTheOutput passes the second flag for the output
  // queue.
  ASSERT_TRUE(tavrel::serial::platform::Purge(device_, true, false));
  EXPECT_EQ(Status().inQueue, 0u);
  std::uint8_t buffer[32];
  EXPECT_EQ(tavrel::serial::platform::Read(device_, buffer, sizeof buffer), 0);
}

TEST_F(InProcess, ReadDeliversTheReplyFrame) {
  // Odd parity and two stop bits at both ends, so the reply must come through unchanged at
  // settings other than 8N1.
  Start(simtest::At({19200, Parity::Odd, 8, 2}));
  OpenDevice({19200, Parity::Odd, 8, 2});
  ASSERT_EQ(WriteAll(kProbe), 4);
  ASSERT_TRUE(tavrel::serial::platform::WaitInput(device_, 5000));
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(simtest::WaitUntil(
      [&] {
        std::uint8_t buffer[64];
        const int n = tavrel::serial::platform::Read(device_, buffer, sizeof buffer);
        if (n > 0) got.insert(got.end(), buffer, buffer + n);
        return got.size() >= 15;
      },
      5s));
  // The expected frame is the header 0x10 0x45, then the body with every 0x10 doubled, then the
  // trailer 0x10 0x03. The read loop stops at 15 bytes, so any extra byte would go unseen and a
  // longer frame would fail the comparison.
  std::vector<std::uint8_t> expected = {0x10, 0x45};
  for (std::uint8_t b : tavrel::sim::kReplyBody) {
    if (b == 0x10) expected.push_back(0x10);
    expected.push_back(b);
  }
  expected.insert(expected.end(), {0x10, 0x03});
  EXPECT_EQ(got, expected);
}

TEST_F(InProcess, PurgeOfTheOutputDropsBytesNotYetOnTheWire) {
  Start(simtest::At({300, Parity::None, 8, 1}));
  OpenDevice({300, Parity::None, 8, 1});
  std::vector<std::uint8_t> probes;
  for (int i = 0; i < 7; ++i) probes.insert(probes.end(), kProbe.begin(), kProbe.end());
  // 28 characters at 300 baud, 10 bits each, come to about 933 ms, so nearly all of them are still
  // queued when the purge runs.
  ASSERT_EQ(WriteAll(probes), 28);  // almost a second at 300 baud
  ASSERT_TRUE(tavrel::serial::platform::Purge(device_, false, true));
  // One byte may already be leaving the UART, and the purge cannot take it back.
  EXPECT_LE(Status().outQueue, 1u);
  std::this_thread::sleep_for(300ms);
  // Without the purge seven probes would have arrived; at most the first one can have.
  EXPECT_LE(simulator_->CountEvents(EventKind::FrameSeen), 1u);
}

TEST_F(InProcess, BreakReachesTheReceiver) {
  Start(simtest::At({9600, Parity::None, 8, 1}));
  ASSERT_TRUE(SerialOpen(kPort, kPortBuffered, 4096, 9600, 0, 8, 1));
  // The break lasts 50 ms, but the receiver logs one BreakSeen event, not one per character time.
  EXPECT_TRUE(SerialSendBreak(kPort, 50));
  ASSERT_TRUE(simulator_->WaitForEvents(EventKind::BreakSeen, 1, 5s));
  const auto breaks = simulator_->EventsOf(EventKind::BreakSeen);
  EXPECT_EQ(breaks.size(), 1u);  // one zero byte per break, however long
}

TEST_F(InProcess, HangUpFailsEveryCallAndTheNextOpen) {
  tavrel::sim::Options options = simtest::At({9600, Parity::None, 8, 1});
  options.faults.hangUpAfter = 300ms;
  Start(options);
  OpenDevice({9600, Parity::None, 8, 1});
  ASSERT_TRUE(simulator_->WaitForEvents(EventKind::HungUp, 1, 5s));
  EXPECT_TRUE(simulator_->HungUp());
  DeviceStatus status;
  EXPECT_FALSE(tavrel::serial::platform::ClearError(device_, &status));
  std::uint8_t b = 0;
  EXPECT_EQ(tavrel::serial::platform::Read(device_, &b, 1), -1);
  EXPECT_EQ(tavrel::serial::platform::Write(device_, &b, 1), -1);
  // Hanging up also blocks any new open of the line, not only calls on the handle that is already
  // open.
  EXPECT_EQ(
      tavrel::serial::platform::OpenDevice("COM5", tavrel::serial::platform::DeviceKind::Buffered),
      nullptr);
  EXPECT_GE(simulator_->EventsOf(EventKind::HungUp)[0].time, 0.29);
}

TEST_F(InProcess, StopWithThePortOpenLeavesADeadDevice) {
  Start(simtest::At({9600, Parity::None, 8, 1}));
  ASSERT_TRUE(SerialOpen(kPort, kPortBuffered, 4096, 9600, 0, 8, 1));
  ASSERT_TRUE(SerialPutByte(kPort, 0x55));
  simulator_->Stop();
  // For the next 700 ms the library keeps its port open and calls a device whose simulator is
  // gone; this must neither hang nor crash.
  std::this_thread::sleep_for(700ms);  // the port's I/O thread keeps calling in meanwhile
  EXPECT_FALSE(SerialConfigure(kPort, kPortBuffered, 4096, 4800, 0, 8, 1));
  // Closing still succeeds and releases the port, but opening it again fails because nothing
  // serves COM5 any more.
  EXPECT_TRUE(SerialClose(kPort));
  EXPECT_FALSE(SerialOpen(kPort, kPortBuffered, 4096, 9600, 0, 8, 1));
}

// --- The receiver through the serial library and the packet link. -----------------------

class InProcessProbe : public InProcess, public ::testing::WithParamInterface<LineSettings> {};

// The receiver is found only when the PC's parity, data bits and stop bits all match its own. The
// first FrameSeen event records both ends' settings, and with matching settings no bytes are
// garbled.
TEST_P(InProcessProbe, AtTheReceiversSettingsSetsReceiverFound) {
  const LineSettings s = GetParam();
  Start(simtest::At(s));
  simtest::FoundFlag flag;
  ASSERT_TRUE(simtest::OpenLink(kPort, s));
  EXPECT_TRUE(simtest::ProbeUntilFound(flag, 5s));
  const auto frames = simulator_->EventsOf(EventKind::FrameSeen);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].packetId, 0x1F);
  EXPECT_EQ(frames[0].pc, s);  // both ends' settings, parity and data bits included
  EXPECT_EQ(frames[0].receiver, s);
  EXPECT_GE(simulator_->CountEvents(EventKind::ReplySent), 1u);
  EXPECT_EQ(simulator_->CountEvents(EventKind::BytesGarbled), 0u);
}

INSTANTIATE_TEST_SUITE_P(Settings, InProcessProbe,
                         ::testing::Values(LineSettings{9600, Parity::None, 8, 1},
                                           LineSettings{38400, Parity::Even, 8, 2},
                                           LineSettings{1200, Parity::Odd, 8, 1}),
                         [](const auto& param_info) { return simtest::Name(param_info.param); });

// sentId and sentLength are what the first ReplySent event must show. WrongId answers with 0x46
// where a good reply uses 0x45, and ShortBody and LongBody give 9 and 11 bytes instead of 10.
struct FaultCase {
  const char* name;
  tavrel::sim::ReplyFault reply;
  std::uint8_t sentId;
  std::size_t sentLength;
};

class InProcessFault : public InProcess, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(InProcessFault, BadReplyLeavesReceiverFoundClear) {
  const FaultCase& c = GetParam();
  tavrel::sim::Options options = simtest::At({9600, Parity::None, 8, 1});
  options.faults.reply = c.reply;
  Start(options);
  simtest::FoundFlag flag;
  ASSERT_TRUE(simtest::OpenLink(kPort, options.settings));
  // Probe until the receiver has answered twice, then give the answers time to be polled.
  simtest::ProbeUntilEvents(*simulator_, EventKind::ReplySent, 2, 10s);
  simtest::PollFor(500ms);
  EXPECT_FALSE(flag.Set());
  const auto replies = simulator_->EventsOf(EventKind::ReplySent);
  ASSERT_GE(replies.size(), 2u);
  EXPECT_EQ(replies[0].packetId, c.sentId);
  EXPECT_EQ(replies[0].bytes.size(), c.sentLength);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InProcessFault,
    ::testing::Values(FaultCase{"WrongId", tavrel::sim::ReplyFault::WrongId, 0x46, 10},
                      FaultCase{"NineBytes", tavrel::sim::ReplyFault::ShortBody, 0x45, 9},
                      FaultCase{"ElevenBytes", tavrel::sim::ReplyFault::LongBody, 0x45, 11}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(InProcess, SilentReceiverSeesProbesAndSendsNothing) {
  tavrel::sim::Options options = simtest::At({9600, Parity::None, 8, 1});
  options.faults.reply = tavrel::sim::ReplyFault::Silent;
  Start(options);
  simtest::FoundFlag flag;
  ASSERT_TRUE(simtest::OpenLink(kPort, options.settings));
  simtest::ProbeUntilEvents(*simulator_, EventKind::FrameSeen, 3, 10s);
  simtest::PollFor(300ms);
  EXPECT_GE(simulator_->CountEvents(EventKind::FrameSeen), 3u);
  EXPECT_EQ(simulator_->CountEvents(EventKind::ReplySent), 0u);
  EXPECT_FALSE(flag.Set());
  // The receiver never answered, so nothing reached the port's receive ring.
  EXPECT_EQ(SerialRxCount(kPort), 0);
}

TEST_F(InProcess, FloodFillsThePcsInputAndAnswersNothing) {
  tavrel::sim::Options options = simtest::At({9600, Parity::None, 8, 1});
  options.faults.flood = true;
  Start(options);
  simtest::FoundFlag flag;
  ASSERT_TRUE(simtest::OpenLink(kPort, options.settings));
  for (int i = 0; i < 10; ++i) {
    // Probes are sent directly with polls in between, rather than with ProbeUntilFound, because
    // the flood is expected never to set the flag.
    SendProbe(&ReceiverLink);
    simtest::PollFor(100ms);
  }
  EXPECT_FALSE(flag.Set());
  EXPECT_EQ(simulator_->CountEvents(EventKind::ReplySent), 0u);
  // The noise starts only once, however many probes arrive while it runs.
  EXPECT_EQ(simulator_->CountEvents(EventKind::NoiseStarted), 1u);
  // The noise never stops: the port's ring keeps filling between polls.
  std::this_thread::sleep_for(300ms);
  EXPECT_GT(SerialRxCount(kPort), 0);
}

TEST_F(InProcess, ConfigurationPacketSwitchesTheReceiver) {
  Start(simtest::At({9600, Parity::None, 8, 1}));
  simtest::FoundFlag flag;
  ASSERT_TRUE(simtest::OpenLink(kPort, {9600, Parity::None, 8, 1}));
  // The request is sent at the old 9600 8N1 settings, and the receiver switches only after taking
  // it.
  const PortConfigRequest request{0xFF, 8, 3, 2, 1, 2, 2};  // 19200 baud, 8 bits, even, 2 stop
  SendPortConfig(&request, &ReceiverLink);
  ASSERT_TRUE(simulator_->WaitForEvents(EventKind::SettingsSwitched, 1, 5s));
  const LineSettings next{19200, Parity::Even, 8, 2};
  EXPECT_EQ(simulator_->Settings(), next);
  EXPECT_EQ(simulator_->EventsOf(EventKind::SettingsSwitched)[0].receiver, next);
  // The old settings no longer answer; the new ones do.
  EXPECT_FALSE(simtest::ProbeUntilFound(flag, 600ms));
  ASSERT_TRUE(SerialConfigure(kPort, kPortBuffered, 4096, 19200, 2, 8, 2));
  EXPECT_TRUE(simtest::ProbeUntilFound(flag, 5s));
}

TEST_F(InProcess, ConfigurationPacketTakenButNotApplied) {
  tavrel::sim::Options options = simtest::At({9600, Parity::None, 8, 1});
  options.faults.ignoreConfig = true;
  Start(options);
  simtest::FoundFlag flag;
  ASSERT_TRUE(simtest::OpenLink(kPort, options.settings));
  // The packet is accepted and logged as ConfigNotApplied, but the receiver keeps its settings, so
  // probing at the old ones still finds it.
  const PortConfigRequest request{0xFF, 9, 3, 1, 0, 2, 2};
  SendPortConfig(&request, &ReceiverLink);
  ASSERT_TRUE(simulator_->WaitForEvents(EventKind::ConfigNotApplied, 1, 5s));
  EXPECT_EQ(simulator_->Settings(), options.settings);
  EXPECT_EQ(simulator_->CountEvents(EventKind::SettingsSwitched), 0u);
  EXPECT_TRUE(simtest::ProbeUntilFound(flag, 5s));
}

TEST_F(InProcess, ConfigurationPacketWithInvalidCodesIsRejected) {
  Start(simtest::At({9600, Parity::None, 8, 1}));
  ASSERT_TRUE(simtest::OpenLink(kPort, {9600, Parity::None, 8, 1}));
  // Rejected as a whole: the event text names the bad code, and the line settings stay at 9600
  // 8N1.
  const PortConfigRequest request{0xFF, 12, 3, 0, 0, 2, 2};  // no baud-rate code 12
  SendPortConfig(&request, &ReceiverLink);
  ASSERT_TRUE(simulator_->WaitForEvents(EventKind::ConfigRejected, 1, 5s));
  const auto rejected = simulator_->EventsOf(EventKind::ConfigRejected);
  EXPECT_NE(rejected[0].text.find("baud-rate code 12"), std::string::npos) << rejected[0].text;
  EXPECT_EQ(simulator_->Settings(), (LineSettings{9600, Parity::None, 8, 1}));
}

TEST_F(InProcess, WrongBaudRateReachesTheReceiverAsGarbage) {
  Start(simtest::At({9600, Parity::None, 8, 1}));
  simtest::FoundFlag flag;
  // The PC sends at 4800 while the receiver listens at 9600, so the receiver reads different bytes
  // from those sent (bytes differ from received, toReceiver is set) and never replies.
  ASSERT_TRUE(simtest::OpenLink(kPort, {4800, Parity::None, 8, 1}));
  EXPECT_FALSE(simtest::ProbeUntilFound(flag, 1500ms));
  ASSERT_TRUE(simulator_->WaitForEvents(EventKind::BytesGarbled, 1, 5s));
  const auto garbled = simulator_->EventsOf(EventKind::BytesGarbled);
  EXPECT_TRUE(garbled[0].toReceiver);
  EXPECT_EQ(garbled[0].pc.baudRate, 4800);
  EXPECT_EQ(garbled[0].receiver.baudRate, 9600);
  EXPECT_NE(garbled[0].bytes, garbled[0].received);
  EXPECT_EQ(simulator_->CountEvents(EventKind::ReplySent), 0u);
}

}  // namespace
