/*
 * Checks one `set` run end to end. The child must exit 0, and its JSON must report set_confirmed
 * for `url`, found at 4800 and set to 19200. The simulator's log must show exactly one switch, to
 * 19200 None 8 1.
 */
#include "tests/e2e/network_set_check.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/cli/json_reader.h"

namespace e2e {

void ExpectSetConfirmedAt19200(const cli_test::ChildResult& run, const std::string& url,
                               const tavrel::sim::Simulator& simulator) {
  const tavrel::sim::LineSettings at19200{19200, tavrel::sim::Parity::None, 8, 1};
  EXPECT_EQ(run.status, 0) << run.err;
  cli_test::JsonValue v;
  std::string error;
  ASSERT_TRUE(cli_test::ParseJson(run.out, &v, &error)) << error << "\n" << run.out;
  EXPECT_EQ(v["outcome"].string, "set_confirmed");
  EXPECT_EQ(v["device"].string, url);
  EXPECT_EQ(v["found"]["baud"].number, 4800);
  EXPECT_EQ(v["settings"]["baud"].number, 19200);
  const std::vector<tavrel::sim::Event> switched =
      simulator.EventsOf(tavrel::sim::EventKind::SettingsSwitched);
  ASSERT_EQ(switched.size(), 1u);
  EXPECT_EQ(switched.front().receiver, at19200);
  const std::vector<tavrel::sim::Event> replies =
      simulator.EventsOf(tavrel::sim::EventKind::ReplySent);
  ASSERT_FALSE(replies.empty());
  // Only the last reply is checked, so replies at 4800 before the switch do not fail the check.
  EXPECT_EQ(replies.back().pc, at19200);
}

}  // namespace e2e
