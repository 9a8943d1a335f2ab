// Several ports on one command line, without a device: the forms that name them, and what the
// program prints for a set of reports and the exit status it ends with. (Refused forms are run
// on the program itself, in cli_program_test, for their exit status 2.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/many_ports.h"
#include "cli/options.h"
#include "cli/report.h"
#include "json_reader.h"

namespace tavrel::cli {

using namespace tavrel::detector;
using namespace tavrel::serial;
namespace {

using cli_test::JsonValue;
using cli_test::ParseJson;

// One row of the table below: the words after "detect", the ports they should name, and the flags
// and job count the parse should give, with 0 for jobs when no --jobs is given.
struct PortsForm {
  std::vector<std::string> args;  // after "detect"
  std::vector<int> ports;         // in port order
  bool all;
  // True for every form but a single bare --port, including a range of one, a repeated port and
  // --all, so the output's shape follows what was typed rather than how many ports result.
  bool many;  // reported as a set
  int jobs;
};

class CliPortsForms : public ::testing::TestWithParam<PortsForm> {};

// Prepends "detect" to each row's words, parses them, and compares every port-related option with
// the row.
TEST_P(CliPortsForms, NameThePortsInPortOrder) {
  const PortsForm& form = GetParam();
  std::vector<std::string> args = {"detect"};
  args.insert(args.end(), form.args.begin(), form.args.end());
  const ParseResult parsed = ParseCommandLine(args, true);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.options.comNumbers, form.ports);
  // The single-port field mirrors the first of the sorted list, not the first given: "--port 7
  // --port COM2" gives {2, 7} and so 2; --all names no ports and gives 0.
  EXPECT_EQ(parsed.options.comNumber, form.ports.empty() ? 0 : form.ports.front());
  EXPECT_EQ(parsed.options.all, form.all);
  EXPECT_EQ(parsed.options.manyPorts, form.many);
  EXPECT_EQ(parsed.options.jobs, form.jobs);
}

// Cases are named by their place in the table, Form0 to Form11, since the argument texts hold
// characters that test names cannot.
INSTANTIATE_TEST_SUITE_P(
    Table, CliPortsForms,
    ::testing::Values(
        // One port stays one port, reported as today.
        PortsForm{{"--port", "3"}, {3}, false, false, 0},
        PortsForm{{"--port", "1-8"}, {1, 2, 3, 4, 5, 6, 7, 8}, false, true, 0},
        PortsForm{{"--port", "COM1-COM8"}, {1, 2, 3, 4, 5, 6, 7, 8}, false, true, 0},
        PortsForm{{"--port", "com 18-COM20"}, {18, 19, 20}, false, true, 0},
        PortsForm{{"--port", "com2-4"}, {2, 3, 4}, false, true, 0},
        // A range of one is still a range: the output's shape follows the command line.
        PortsForm{{"--port", "5-5"}, {5}, false, true, 0},
        PortsForm{{"--port", "7", "--port", "COM2"}, {2, 7}, false, true, 0},
        // Repeats and overlaps name each port once.
        PortsForm{{"--port", "3", "--port", "3"}, {3}, false, true, 0},
        PortsForm{{"--port", "1-4", "--port=3-6", "--port", "20"},
                  {1, 2, 3, 4, 5, 6, 20},
                  false,
                  true,
                  0},
        PortsForm{{"--all"}, {}, true, true, 0},
        PortsForm{{"--all", "--jobs", "4"}, {}, true, true, 4},
        PortsForm{{"--port", "1-20", "--jobs=40"},
                  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
                  false,
                  true,
                  40}),
    [](const auto& test) { return "Form" + std::to_string(test.index); });

// The set command accepts the same port forms; 19200 baud shows up as baud index 7, the same index
// the reports below use for 19200.
TEST(CliPortsForms, SetTakesTheSameForms) {
  const ParseResult parsed = ParseCommandLine(
      {"set", "--port", "1-4", "--baud", "19200", "--parity", "even", "--stop", "1"}, true);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.options.comNumbers, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(parsed.options.manyPorts);
  EXPECT_EQ(parsed.options.chosen.BaudIndex, 7);
}

// Accepted: a bare number, first-last, and COM on either end. Refused: a descending range, a
// number above 20 or below 1, a missing end, a doubled dash, three parts, spaces around the dash,
// and empty text.
TEST(CliPortsForms, RangeTexts) {
  const struct {
    const char* text;
    bool ok;
    int first, last;
  } cases[] = {{"3", true, 3, 3},      {"1-8", true, 1, 8},      {"COM1-COM8", true, 1, 8},
               {"8-1", false, 0, 0},   {"1-21", false, 0, 0},    {"0-3", false, 0, 0},
               {"1-", false, 0, 0},    {"-3", false, 0, 0},      {"1--3", false, 0, 0},
               {"1-3-5", false, 0, 0}, {"COM1-", false, 0, 0},   {"1 - 3", false, 0, 0},
               {"", false, 0, 0},      {"COM3-COM3", true, 3, 3}};
  for (const auto& c : cases) {
    // Both start at 0 and are checked only for accepted texts, so a refused text may leave them
    // with any value.
    int first = 0;
    int last = 0;
    EXPECT_EQ(ParsePortRange(c.text, &first, &last), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(first, c.first) << c.text;
      EXPECT_EQ(last, c.last) << c.text;
    }
  }
}

// --- What a run of several ports prints. ---------------------------------------------------

RunReport ReportOf(int com, OutcomeKind kind) {
  // Builds a report with only the fields each outcome kind uses; the device path follows the port
  // number, so COM3 gets /dev/ttyUSB3, which the expected lines below quote.
  RunReport r;
  r.port = "COM" + std::to_string(com);
  r.device = "/dev/ttyUSB" + std::to_string(com);
  r.outcome.kind = kind;
  r.seconds = 1.5;
  if (kind == OutcomeKind::Detected || kind == OutcomeKind::SetConfirmed ||
      kind == OutcomeKind::SetNotConfirmed) {
    r.outcome.found = {6, 0, 0, 0};  // 9600 None 8 1
  }
  if (kind == OutcomeKind::SetConfirmed || kind == OutcomeKind::SetNotConfirmed) {
    r.set = true;
    r.outcome.chosen = {7, 2, 0, 0};  // 19200 Even 8 1
  }
  if (kind == OutcomeKind::OpenFailed) {
    // The error number and its message are the usual pair for a missing device; the printed line
    // uses the message and the device path, not the number.
    r.outcome.failure = {SerialFailureKind::NotFound, 2, "No such file or directory", r.device};
  }
  if (kind == OutcomeKind::PortLost) {
    // Error number 5 paired with its usual message, standing for a device that went away during
    // the run.
    r.outcome.failure = {SerialFailureKind::Gone, 5, "Input/output error", r.device};
  }
  return r;
}

TEST(CliManyPorts, OneLinePerPortStartingWithItsName) {
  const struct {
    OutcomeKind kind;
    const char* line;  // the start of the port's line
  } cases[] = {
      {OutcomeKind::Detected, "COM3: 9600 8 None 1"},
      {OutcomeKind::SetConfirmed, "COM3: 19200 8 Even 1 (set from 9600 8 None 1)"},
      {OutcomeKind::SetNotConfirmed,
       "COM3: not confirmed: found at 9600 8 None 1, sent 19200 8 Even 1, no answer there"},
      {OutcomeKind::NotFound, "COM3: no receiver answered at any of the 54 settings"},
      {OutcomeKind::OpenFailed, "COM3: cannot open: /dev/ttyUSB3: No such file or directory"},
      {OutcomeKind::PortLost, "COM3: lost during the run: /dev/ttyUSB3: Input/output error"},
      {OutcomeKind::Cancelled, "COM3: interrupted"},
  };
  for (const auto& c : cases) {
    // rfind with position 0 is a prefix test, so only the start of the line is fixed and anything
    // after it may vary; the line must not contain a newline, because the caller adds one per
    // port.
    const std::string line = PortLine(ReportOf(3, c.kind));
    EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
}

TEST(CliManyPorts, TextAndJsonKeepTheOrderGiven) {
  const std::vector<RunReport> reports = {ReportOf(2, OutcomeKind::Detected),
                                          ReportOf(5, OutcomeKind::OpenFailed),
                                          ReportOf(11, OutcomeKind::NotFound)};
  const std::string text = ManyPortsText(reports);
  // The lines keep the order of the reports given, here COM2 before COM5 before COM11, and the
  // text ends with a newline after its last line.
  EXPECT_EQ(text.rfind("COM2: 9600 8 None 1\nCOM5: cannot open: ", 0), 0u) << text;
  EXPECT_NE(text.find("\nCOM11: no receiver answered"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');

  const std::string json = ManyPortsJson(reports);
  JsonValue v;
  std::string error;
  ASSERT_TRUE(ParseJson(json, &v, &error)) << error << "\n" << json;
  ASSERT_EQ(v.type, JsonValue::Type::Array);
  ASSERT_EQ(v.array.size(), 3u);
  // Each element is the single-port object, unchanged.
  for (std::size_t i = 0; i < reports.size(); ++i) {
    // A single report's JSON ends with a newline; once that is dropped, its text must appear
    // unchanged inside the array, so each element is the single-port object byte for byte.
    std::string single = RunJson(reports[i]);
    single.pop_back();
    EXPECT_NE(json.find(single), std::string::npos) << single;
  }
  EXPECT_EQ(v.array[0]["port"].string, "COM2");
  EXPECT_EQ(v.array[1]["outcome"].string, "open_failed");
  EXPECT_EQ(v.array[2]["exit_status"].number, 1);
  // An empty set of reports still gives a valid empty array on its own line.
  EXPECT_EQ(ManyPortsJson({}), "[]\n");
}

// The status is the largest per-port status: 0 for found or set, 1 for not found or not confirmed,
// 3 for open failed, 4 for lost. A stop signal overrides all of them with 128 plus the signal, so
// 2 gives 130 and 15 gives 143, and no reports at all gives 3.
TEST(CliManyPorts, ExitStatusIsTheLargestOfThePorts) {
  using K = OutcomeKind;
  const struct {
    std::vector<K> kinds;
    int stopSignal;
    int status;
  } cases[] = {
      {{K::Detected, K::Detected}, 0, 0},
      {{K::Detected, K::SetConfirmed}, 0, 0},
      {{K::Detected, K::NotFound}, 0, 1},
      {{K::SetNotConfirmed, K::Detected}, 0, 1},
      {{K::NotFound, K::OpenFailed, K::Detected}, 0, 3},
      {{K::PortLost, K::OpenFailed, K::NotFound}, 0, 4},
      {{K::Detected, K::PortLost}, 0, 4},
      // Ctrl+C ends it with 130 whatever the ports that ended before it.
      {{K::Detected, K::Cancelled}, 2, 130},
      {{K::PortLost, K::Cancelled}, 2, 130},
      {{K::Cancelled}, 15, 143},
      {{}, 0, 3},
  };
  for (const auto& c : cases) {
    std::vector<RunReport> reports;
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
      reports.push_back(ReportOf(static_cast<int>(i) + 1, c.kinds[i]));
      // Only the interrupted ports carry the signal; the ports that ended before it keep 0.
      reports.back().stopSignal = c.kinds[i] == K::Cancelled ? c.stopSignal : 0;
    }
    EXPECT_EQ(ManyPortsExitStatus(reports, c.stopSignal), c.status)
        << "case with " << c.kinds.size() << " ports, signal " << c.stopSignal;
  }
}

}  // namespace
}  // namespace tavrel::cli
