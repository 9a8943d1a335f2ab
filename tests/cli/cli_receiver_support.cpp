/*
 * Helpers for the command-line tests that run against the simulator. ParsedJson records a
 * non-fatal failure on text that is not JSON. PcTraffic counts simulator events, not bytes, that
 * show the PC's output reaching the receiver.
 */
#include "cli_receiver_support.h"

#include <gtest/gtest.h>

namespace cli_test {

JsonValue ParsedJson(const std::string& text) {
  JsonValue value;
  std::string error;
  EXPECT_TRUE(ParseJson(text, &value, &error)) << error << "\n" << text;
  return value;
}

std::size_t PcTraffic(const tavrel::sim::Simulator& simulator) {
  std::size_t count = 0;
  for (const tavrel::sim::Event& e : simulator.Events()) {
    if (e.kind == tavrel::sim::EventKind::FrameSeen ||
        (e.kind == tavrel::sim::EventKind::BytesGarbled && e.toReceiver)) {
      ++count;
    }
  }
  return count;
}

}  // namespace cli_test
