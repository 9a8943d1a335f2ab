// The built tavrel-cli without a receiver: what it says to a command line it refuses, its help,
// and the ports listing over a private ports folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli_child.h"
#include "json_reader.h"
#include "tests/support/temp_config_dir.h"

namespace cli_test {
namespace {

// One command line the program must refuse. args are the words after the program's name, so an
// empty list is a bare invocation, which the first row expects to be called "no command".
struct BadLine {
  std::vector<std::string> args;
  // Texts the one line must hold: the option at fault, and the values it accepts.
  std::vector<std::string> names;
};

class CliRefusedLine : public ::testing::TestWithParam<BadLine> {};

// The refusal rules every row shares: exit status 2, nothing on standard output, and exactly one
// line on standard error. A usage dump, or a second message after the first, fails the row.
TEST_P(CliRefusedLine, OneLineNamesTheOptionAndExits2) {
  const BadLine& line = GetParam();
  const ChildResult run = RunCli({line.args, {}, "", false});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  // rfind with a start of 0 can only match at position 0, so this is a prefix test: the line must
  // begin with the program's name.
  EXPECT_EQ(lines[0].rfind("tavrel-cli", 0), 0u) << lines[0];
  for (const std::string& name : line.names) {
    EXPECT_NE(lines[0].find(name), std::string::npos) << "'" << name << "' in: " << lines[0];
  }
}

const char kBauds[] = "110, 300, 600, 1200, 2400, 4800, 9600, 19200 or 38400";
const char kPorts[] = "COM1 to COM20";

// Starts a set line with a valid --port 3, so each row below fails only on the set option it
// leaves out or gets wrong. For example, SetWith({"--stop", "1"}) yields set --port 3 --stop 1.
std::vector<std::string> SetWith(std::vector<std::string> more) {
  std::vector<std::string> args = {"set", "--port", "3"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Rows worth noting: --json before the command is refused with the list of commands. A value that
// begins with -- counts as missing rather than as the value. A reversed range such as 8-1 is
// refused with 1-8 offered instead, and a range is refused when either end is out of bounds. ports
// accepts only --json and --help.
INSTANTIATE_TEST_SUITE_P(
    Table, CliRefusedLine,
    ::testing::Values(
        BadLine{{}, {"no command", "detect, set or ports"}},
        BadLine{{"frob"}, {"'frob'", "detect, set or ports"}},
        // --help after a word that is no command does not hide that word.
        BadLine{{"frob", "--help"}, {"'frob'", "detect, set or ports"}},
        BadLine{{"--json", "detect", "--port", "3"}, {"--json", "detect, set or ports"}},
        BadLine{{"help", "frob"}, {"'frob'", "detect, set or ports"}},
        BadLine{{"detect"}, {"--port", "--device", kPorts}},
        BadLine{{"detect", "--port", "COM21"}, {"--port", "COM21", kPorts}},
        BadLine{{"detect", "--port", "0"}, {"--port", "'0'", kPorts}},
        BadLine{{"detect", "--port", "ttyUSB0"}, {"--port", "ttyUSB0", kPorts}},
        BadLine{{"detect", "--port"}, {"--port needs a value", kPorts}},
        BadLine{{"detect", "--port", "--json"}, {"--port needs a value", kPorts}},
        BadLine{{"detect", "--port", "3", "--json", "--json"}, {"--json", "twice"}},
        BadLine{{"detect", "--port", "8-1"}, {"--port", "'8-1'", "lower port", kPorts, "1-8"}},
        BadLine{{"detect", "--port", "COM1-COM21"},
                {"--port", "'COM1-COM21'", "not a port or a range", kPorts, "COM1-COM8"}},
        BadLine{{"detect", "--port", "1-"}, {"--port", "'1-'", "not a port or a range"}},
        BadLine{{"detect", "--port", "-3"}, {"--port", "'-3'", "not a port or a range"}},
        BadLine{{"detect", "--port", "1-3", "--port", "x"}, {"--port", "'x'", kPorts}},
        BadLine{{"detect", "--all", "--port", "3"}, {"--port or --all, not both"}},
        BadLine{{"detect", "--all", "--device", "/dev/ttyUSB0"}, {"--device or --all, not both"}},
        BadLine{{"detect", "--all", "--all"}, {"--all", "twice"}},
        BadLine{{"detect", "--all=yes"}, {"--all takes no value"}},
        BadLine{{"detect", "--all", "--jobs", "0"}, {"--jobs", "'0'", "1 to 40"}},
        BadLine{{"detect", "--all", "--jobs", "41"}, {"--jobs", "'41'", "1 to 40"}},
        BadLine{{"detect", "--all", "--jobs"}, {"--jobs needs a value", "1 to 40"}},
        // An option after --trace is not taken as the file's name.
        BadLine{{"detect", "--port", "3", "--trace", "-q"}, {"--trace needs a value"}},
        BadLine{{"ports", "--all"}, {"'--all'", "--json, --help"}},
        BadLine{{"detect", "--port", "3", "--device", "/dev/ttyUSB0"}, {"--port", "--device"}},
        BadLine{{"detect", "--device", ""}, {"--device", "a device path"}},
        BadLine{{"detect", "--port", "3", "--baud", "9600"},
                {"'--baud'",
                 "--port, --device, --all, --jobs, --full, --forget, --json, --quiet, "
                 "--trace, --help"}},
        BadLine{{"detect", "--port", "3", "COM4"}, {"'COM4'", "--port"}},
        BadLine{{"detect", "--port", "3", "--json=yes"}, {"--json takes no value"}},
        BadLine{{"detect", "--port", "3", "-x"}, {"'-x'"}},
        BadLine{SetWith({"--parity", "none", "--stop", "1"}), {"--baud is required", kBauds}},
        BadLine{SetWith({"--baud", "9600", "--stop", "1"}),
                {"--parity is required", "none, odd or even"}},
        BadLine{SetWith({"--baud", "9600", "--parity", "odd"}), {"--stop is required", "1 or 2"}},
        BadLine{SetWith({"--baud", "9601", "--parity", "odd", "--stop", "1"}),
                {"--baud", "9601", kBauds}},
        BadLine{SetWith({"--baud", "09600", "--parity", "odd", "--stop", "1"}),
                {"--baud", "09600", kBauds}},
        BadLine{SetWith({"--baud", "57600", "--parity", "odd", "--stop", "1"}),
                {"--baud", "57600", kBauds}},
        BadLine{SetWith({"--baud", "9600", "--parity", "mark", "--stop", "1"}),
                {"--parity", "mark", "none, odd or even"}},
        BadLine{SetWith({"--baud", "9600", "--parity", "odd", "--stop", "1.5"}),
                {"--stop", "1.5", "1 or 2"}},
        BadLine{SetWith({"--baud", "9600", "--parity", "odd", "--stop", "1", "--data", "7"}),
                {"--data", "'7'", "(8)"}},
        BadLine{{"ports", "--port", "3"}, {"'--port'", "--json, --help"}},
        BadLine{{"ports", "--quiet"}, {"'--quiet'", "--json, --help"}}));

// Help in each of its forms (the --help and -h flags, and the help command with or without a
// topic) must succeed with status 0, begin standard output with that command's usage line, and
// leave standard error empty.
TEST(CliHelp, EveryCommandHasItsOwn) {
  const struct {
    std::vector<std::string> args;
    const char* usage;
  } cases[] = {
      {{"--help"}, "Usage: tavrel-cli COMMAND"},
      {{"help"}, "Usage: tavrel-cli COMMAND"},
      {{"detect", "--help"}, "Usage: tavrel-cli detect"},
      {{"set", "-h"}, "Usage: tavrel-cli set"},
      {{"help", "set"}, "Usage: tavrel-cli set"},
      {{"ports", "--help"}, "Usage: tavrel-cli ports"},
  };
  for (const auto& c : cases) {
    const ChildResult run = RunCli({c.args, {}, "", false});
    EXPECT_EQ(run.status, 0) << c.usage;
    EXPECT_EQ(run.out.rfind(c.usage, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
  // Only the prefix is checked, so any version text after the name and a space passes.
  const ChildResult version = RunCli({{"--version"}, {}, "", false});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tavrel-cli ", 0), 0u) << version.out;
}

// COM 2 and COM 7 are links to devices that are there (COM 7's relative to the ports folder),
// COM 5 a link to one that is not, COM 9 a folder that maps nothing; the rest fall back to
// /dev/ttyS{n-1}.
class CliPortsListing : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.Link(2, "/dev/null");
    folder.Link(5, "/nonexistent/tavrel-test-tty");
    // The adapters folder must exist before its file is written on the next line. mkdir returns 0
    // only when it made the folder, and 0700 keeps it to the test's user.
    ASSERT_EQ(mkdir((folder.ports() + "/adapters").c_str(), 0700), 0);
    std::ofstream(folder.ports() + "/adapters/tty0") << "";
    // The target is relative. The JSON test expects COM 7's device to be the ports folder followed
    // by /adapters/tty0, so the listing must resolve it against that folder, not the working
    // directory.
    folder.Link(7, "adapters/tty0");
    // A folder standing where com9 would be is what the listing must report as a problem rather
    // than as a device.
    ASSERT_EQ(mkdir(LinkOf(9).c_str(), 0700), 0);
  }
  std::string LinkOf(int n) const { return folder.ports() + "/com" + std::to_string(n); }

  test_support::PortFolder folder;
};

// For COM 1 to 20 in order, the number and name are always given, and present is a Bool even where
// the device is only the /dev/ttyS fallback. present's value is checked only for the linked ports,
// since which ttyS devices exist depends on the machine.
TEST_F(CliPortsListing, JsonHasEveryPortWithItsDeviceAndWhetherItIsThere) {
  const ChildResult run = RunCli({{"ports", "--json"}, {}, "", false});
  ASSERT_EQ(run.status, 0) << run.err;
  JsonValue v;
  std::string error;
  ASSERT_TRUE(ParseJson(run.out, &v, &error)) << error << "\n" << run.out;
  const std::vector<JsonValue>& ports = v["ports"].array;
  ASSERT_EQ(ports.size(), 20u);
  for (int n = 1; n <= 20; ++n) {
    // The array is 0-based and port numbers are 1-based, so COM n is element n - 1. The same holds
    // below: ports[1] is COM 2 and ports[8] is COM 9.
    const JsonValue& p = ports[static_cast<std::size_t>(n - 1)];
    EXPECT_EQ(p["number"].number, n);
    EXPECT_EQ(p["port"].string, "COM" + std::to_string(n));
    EXPECT_EQ(p["present"].type, JsonValue::Type::Bool) << n;
    if (n == 2 || n == 5 || n == 7 || n == 9) {
      EXPECT_EQ(p["link"].string, LinkOf(n));
    } else {
      EXPECT_TRUE(p["link"].IsNull()) << n;
      EXPECT_EQ(p["device"].string, "/dev/ttyS" + std::to_string(n - 1));
    }
  }
  EXPECT_EQ(ports[1]["device"].string, "/dev/null");
  EXPECT_TRUE(ports[1]["present"].boolean);
  EXPECT_EQ(ports[4]["device"].string, "/nonexistent/tavrel-test-tty");
  EXPECT_FALSE(ports[4]["present"].boolean);
  EXPECT_EQ(ports[6]["device"].string, folder.ports() + "/adapters/tty0");
  EXPECT_TRUE(ports[6]["present"].boolean);
  EXPECT_TRUE(ports[8]["device"].IsNull());
  EXPECT_FALSE(ports[8]["present"].boolean);
  EXPECT_FALSE(ports[8]["problem"].string.empty());
}

TEST_F(CliPortsListing, TextHasOneLinePerPort) {
  const ChildResult run = RunCli({{"ports"}, {}, "", false});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  // COM 1 to COM 20, a line each; then the devices this machine has, under a heading.
  ASSERT_GE(lines.size(), 22u) << run.out;
  EXPECT_EQ(lines[20], "Serial devices present:") << run.out;
  const auto has = [](const std::string& line, std::vector<std::string> parts) {
    for (const std::string& part : parts) {
      if (line.find(part) == std::string::npos) return false;
    }
    return true;
  };
  // The trailing space keeps this prefix from matching COM 10 to COM 19; the same holds for "COM
  // 20 " below.
  EXPECT_EQ(lines[0].rfind("COM 1 ", 0), 0u) << lines[0];
  EXPECT_TRUE(has(lines[0], {"/dev/ttyS0"})) << lines[0];
  EXPECT_TRUE(has(lines[1], {"COM 2", "/dev/null", "present", "link " + LinkOf(2)})) << lines[1];
  EXPECT_TRUE(has(lines[4], {"COM 5", "/nonexistent/tavrel-test-tty", "missing"})) << lines[4];
  EXPECT_TRUE(has(lines[8], {"COM 9", "missing", "neither a link to a device nor a file"}))
      << lines[8];
  EXPECT_EQ(lines[19].rfind("COM 20 ", 0), 0u) << lines[19];
}

// Standard output that cannot be written: a full disk (/dev/full) or a pipe whose reader has
// gone. The program says so in one line on standard error and ends with status 5, never with 0
// and a half-written answer, and no SIGPIPE ends it before it can say so.
struct Unwritable {
  const char* what;
  // True means standard output is a pipe whose reader has closed; false means standard output is
  // /dev/full.
  bool closedPipe;
  const char* reason;  // the system's words for it
};

// gtest finds this overload for Unwritable, so failure messages show the case's name rather than
// the struct's raw bytes.
void PrintTo(const Unwritable& u, std::ostream* out) { *out << u.what; }

class CliUnwritableOutput : public ::testing::TestWithParam<Unwritable> {
 protected:
  // Runs the program with only its words and its standard output set, the latter chosen by the
  // current parameter; everything else in the setup stays at its default.
  ChildResult Run(std::vector<std::string> args) {
    ChildSetup setup;
    setup.args = std::move(args);
    ChildStdout out;
    if (GetParam().closedPipe) {
      out.closedPipe = true;
    } else {
      out.path = "/dev/full";
    }
    return RunCli(setup, out);
  }

  // A death by signal shows in killedBy, so a nonzero value means SIGPIPE or another signal ended
  // the run before it could report. Other lines on standard error are allowed, such as an open
  // failure, but exactly one may name the output failure.
  void ExpectOutputFailure(const ChildResult& run) {
    EXPECT_EQ(run.killedBy, 0) << "ended by signal " << run.killedBy;
    EXPECT_EQ(run.status, 5) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    int told = 0;
    for (const std::string& line : lines) {
      if (line.find("cannot write to standard output") == std::string::npos) continue;
      ++told;
      EXPECT_EQ(line.rfind("tavrel-cli: ", 0), 0u) << line;
      EXPECT_NE(line.find(GetParam().reason), std::string::npos) << line;
    }
    EXPECT_EQ(told, 1) << run.err;
  }

  test_support::PortFolder folder;
};

TEST_P(CliUnwritableOutput, PortsListing) {
  const ChildResult json = Run({"ports", "--json"});
  ExpectOutputFailure(json);
  EXPECT_EQ(Lines(json.err).size(), 1u) << json.err;
  ExpectOutputFailure(Run({"ports"}));
}

TEST_P(CliUnwritableOutput, HelpAndVersion) {
  ExpectOutputFailure(Run({"--help"}));
  ExpectOutputFailure(Run({"set", "--help"}));
  ExpectOutputFailure(Run({"--version"}));
}

// A run whose port cannot be opened says why on standard error as ever, and the answer it could
// not print makes the status 5 rather than 3.
TEST_P(CliUnwritableOutput, RunWhoseAnswerCannotBePrinted) {
  // COM 5 points at a path that does not exist, so opening the port fails.
  folder.Link(5, "/nonexistent/tavrel-test-tty");
  const ChildResult run = Run({"detect", "--port", "5", "--json"});
  ExpectOutputFailure(run);
  EXPECT_NE(run.err.find("/nonexistent/tavrel-test-tty"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Outputs, CliUnwritableOutput,
                         ::testing::Values(Unwritable{"DiskFull", false, "No space left on device"},
                                           Unwritable{"ClosedPipe", true, "Broken pipe"}),
                         [](const auto& p) { return std::string(p.param.what); });

}  // namespace
}  // namespace cli_test
