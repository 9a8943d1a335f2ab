// Detectors side by side in one process: one per port, each on its own thread with its own port
// object, against a receiver simulator per port. Nothing of one run may reach another: with a
// shared probe-reply flag or link record, the run on the slower receiver would stop at the
// faster one's settings. Built under ThreadSanitizer too, where the serial library's calls on
// different ports from different threads are checked for races.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "serial/serial.h"
#include "tests/support/temp_config_dir.h"

using namespace tavrel::detector;
using namespace tavrel::serial;

namespace e2e {
namespace {

using tavrel::sim::EventKind;
using tavrel::sim::Parity;

struct Receiver {
  int com;
  tavrel::sim::LineSettings settings;
  LineSettings expected;  // indices the run must report
};

TEST(ManyDetectors, TwoRunsAtOnceEachFindTheirOwnReceiver) {
  test_support::TempConfigDir config;
  // 110 and 300 baud: found at the first and the seventh combination, so the runs overlap for
  // the whole of the faster one, and 110-baud replies arrive while the other still scans.
  const Receiver receivers[] = {{1, Line(300, Parity::None, 1), {1, 0, 0, 0}},
                                {2, Line(110, Parity::None, 1), {0, 0, 0, 0}}};
  std::vector<std::unique_ptr<tavrel::sim::Simulator>> simulators;
  for (const Receiver& r : receivers) {
    tavrel::sim::Options options;
    options.settings = r.settings;
    std::string error;
    simulators.push_back(tavrel::sim::Simulator::StartOnPty(options, &error));
    ASSERT_TRUE(simulators.back()) << error;
    ASSERT_TRUE(simulators.back()->OfferAsCom(r.com, config.path(), &error)) << error;
  }

  Outcome outcomes[2];
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < 2; ++i) {
    runs.emplace_back([&, i] {
      LiveReceiverPort port;
      Detector detector(port);
      RunRequest request;
      request.port = static_cast<PortNumber>(receivers[i].com);
      outcomes[i] = detector.Run(request, nullptr, nullptr);
      SerialClose(request.port);
    });
  }
  for (std::thread& run : runs) run.join();

  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("COM" + std::to_string(receivers[i].com));
    EXPECT_EQ(outcomes[i].kind, OutcomeKind::Detected);
    EXPECT_EQ(outcomes[i].found.BaudIndex, receivers[i].expected.BaudIndex);
    EXPECT_EQ(outcomes[i].found.ParityIndex, receivers[i].expected.ParityIndex);
    EXPECT_EQ(outcomes[i].found.StopBitsIndex, receivers[i].expected.StopBitsIndex);
    // The receiver's end: it answered where it reads the probe, at its own settings or with
    // the second stop bit its UART does not check (a reply slowed down on a busy machine lets
    // the scan move on to 8 2 before it looks back and names 8 1).
    const std::vector<tavrel::sim::Event> replies = simulators[i]->EventsOf(EventKind::ReplySent);
    ASSERT_FALSE(replies.empty());
    for (const tavrel::sim::Event& reply : replies) {
      tavrel::sim::LineSettings oneStopBit = reply.pc;
      oneStopBit.stopBits = 1;
      EXPECT_EQ(oneStopBit, receivers[i].settings);
    }
  }
  SerialCloseAll();
}

}  // namespace
}  // namespace e2e
