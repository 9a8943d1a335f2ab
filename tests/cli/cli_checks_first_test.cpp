// The built tavrel-cli checks everything it is asked for before it changes anything: a --trace
// that cannot be written is refused (status 2, one line saying why) before --forget drops the
// port's remembered settings, and --trace - never makes a file named "-". No receiver needed:
// nothing gets as far as the port.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_child.h"
#include "tests/support/temp_config_dir.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct RefusedTrace {
  const char* name;
  const char* trace;  // the value of --trace
  const char* why;    // the end of the line that refuses it
};

void PrintTo(const RefusedTrace& c, std::ostream* out) { *out << c.name; }

class CliChecksFirst : public ::testing::TestWithParam<RefusedTrace> {};

TEST_P(CliChecksFirst, ARefusedTraceLeavesTheRememberedSettingsByteForByte) {
  const RefusedTrace& c = GetParam();
  const test_support::PortFolder folder;
  const fs::path remembered = fs::path(folder.root()) / "tavrel" / "remembered-settings";
  // Written as another program might have: a comment of its own, a port after COM 3.
  const std::string before =
      "# kept by hand\n9600 None 8 1 COM3\n2400 Even 8 2 /dev/serial/by-id/usb-x\n";
  std::ofstream(remembered, std::ios::binary) << before;
  const fs::file_time_type changed = fs::last_write_time(remembered);
  ChildSetup setup;
  setup.args = {"detect", "--port", "3", "--forget", "--trace", c.trace};
  setup.cwd = folder.root();  // where a file named "-" would land

  const ChildResult run = RunCli(setup);

  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            std::string("tavrel-cli: --trace '") + c.trace + "': cannot write it: " + c.why + "\n");
  EXPECT_EQ(ReadAll(remembered), before);
  EXPECT_EQ(fs::last_write_time(remembered), changed);
  EXPECT_FALSE(fs::exists(fs::path(folder.root()) / "-"));
}

INSTANTIATE_TEST_SUITE_P(
    Traces, CliChecksFirst,
    ::testing::Values(RefusedTrace{"NoSuchFolder", "/no/such/dir/t", "No such file or directory"},
                      RefusedTrace{"StandardOutput", "-",
                                   "standard output carries the answer; name a file"},
                      RefusedTrace{"FullDisk", "/dev/full", "No space left on device"}),
    [](const ::testing::TestParamInfo<RefusedTrace>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace cli_test
