// The parts of tavrel-cli that need no device: reading the command line, the texts and JSON it
// prints, and the progress line with its bound on the time left.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "detector/scan_plan.h"
#include "detector/wire_timing.h"
#include "json_reader.h"

namespace tavrel::cli {

using namespace tavrel::detector;
using namespace tavrel::present;
using namespace tavrel::serial;
namespace {

using cli_test::JsonValue;
using cli_test::ParseJson;

// --- The command line: what the accepted forms mean. (What is refused is checked on the
// program itself, in cli_program_test.) ------------------------------------------------------

struct GoodLine {
  std::vector<std::string> args;
  Command command;
  // 0 where the line names no port, as with --device or ports.
  int comNumber;
  std::string device;
  // Table indexes in the order baud, parity, data, stop (SettingsText below confirms it): 19200
  // Even 1 is {7, 2, 0, 0}. kNothingFound is used where no set is asked for.
  LineSettings chosen;
  bool json;
  bool quiet;
};

class CliAcceptedLine : public ::testing::TestWithParam<GoodLine> {};

TEST_P(CliAcceptedLine, MeansWhatItSays) {
  const GoodLine& line = GetParam();
  // The second argument allows --device; DeviceIsRefusedWhereTheSystemHasNone shows false refusing
  // it.
  const ParseResult parsed = ParseCommandLine(line.args, true);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const Options& o = parsed.options;
  EXPECT_EQ(o.command, line.command);
  EXPECT_EQ(o.comNumber, line.comNumber);
  EXPECT_EQ(o.device, line.device);
  // Compared index by index, so a failure names the field that differs.
  EXPECT_EQ(o.chosen.BaudIndex, line.chosen.BaudIndex);
  EXPECT_EQ(o.chosen.ParityIndex, line.chosen.ParityIndex);
  EXPECT_EQ(o.chosen.DataBitsIndex, line.chosen.DataBitsIndex);
  EXPECT_EQ(o.chosen.StopBitsIndex, line.chosen.StopBitsIndex);
  EXPECT_EQ(o.json, line.json);
  EXPECT_EQ(o.quiet, line.quiet);
}

// Accepted port forms include COM3, COM with one space, lowercase com, a bare number and --port=7;
// -q is the short form of --quiet. In the second set row, 110 is baud index 0, Odd is parity index
// 1 and 2 stop bits is index 1, giving {0, 1, 0, 1}. 38400 is baud index 8.
INSTANTIATE_TEST_SUITE_P(
    Forms, CliAcceptedLine,
    ::testing::Values(
        GoodLine{{"detect", "--port", "COM3"}, Command::Detect, 3, "", kNothingFound, false, false},
        GoodLine{
            {"detect", "--port", "COM 20"}, Command::Detect, 20, "", kNothingFound, false, false},
        GoodLine{{"detect", "--port", "com1"}, Command::Detect, 1, "", kNothingFound, false, false},
        GoodLine{{"detect", "--port=7", "-q", "--json"},
                 Command::Detect,
                 7,
                 "",
                 kNothingFound,
                 true,
                 true},
        GoodLine{{"detect", "--device", "/dev/ttyUSB0"},
                 Command::Detect,
                 0,
                 "/dev/ttyUSB0",
                 kNothingFound,
                 false,
                 false},
        // Parity in any case; --data may be left out (8 is the only choice).
        GoodLine{{"set", "--port", "3", "--baud", "19200", "--parity", "EVEN", "--stop", "1"},
                 Command::Set,
                 3,
                 "",
                 LineSettings{7, 2, 0, 0},
                 false,
                 false},
        GoodLine{{"set", "--baud=110", "--data=8", "--parity=Odd", "--stop=2", "--port=COM12"},
                 Command::Set,
                 12,
                 "",
                 LineSettings{0, 1, 0, 1},
                 false,
                 false},
        GoodLine{{"set", "--device", "rel/tty", "--baud", "38400", "--parity", "none", "--stop",
                  "2", "--json"},
                 Command::Set,
                 0,
                 "rel/tty",
                 LineSettings{8, 0, 0, 1},
                 true,
                 false},
        // --help wins over whatever else is on the line, good or bad.
        GoodLine{
            {"set", "--baud", "7", "--help"}, Command::Help, 0, "", kNothingFound, false, false},
        GoodLine{{"ports", "--json"}, Command::Ports, 0, "", kNothingFound, true, false}));

// Whatever the form, the command becomes Help and helpFor keeps the topic. A bare --help or help
// names Help itself, the general help.
TEST(CliCommandLine, HelpIsForTheCommandItFollows) {
  const struct {
    std::vector<std::string> args;
    Command helpFor;
  } cases[] = {
      {{"--help"}, Command::Help},           {{"help"}, Command::Help},
      {{"help", "set"}, Command::Set},       {{"detect", "-h"}, Command::Detect},
      {{"ports", "--help"}, Command::Ports},
  };
  for (const auto& c : cases) {
    const ParseResult parsed = ParseCommandLine(c.args, true);
    ASSERT_TRUE(parsed.ok) << c.args[0] << ": " << parsed.error;
    EXPECT_EQ(parsed.options.command, Command::Help) << c.args[0];
    EXPECT_EQ(parsed.options.helpFor, c.helpFor) << c.args[0];
  }
}

// --full and --forget are independent flags on detect and set. Each may be given once, takes no
// value, and is refused on ports.
TEST(CliCommandLine, FullAndForgetChooseTheScan) {
  const struct {
    std::vector<std::string> args;
    bool full;
    bool forget;
  } cases[] = {
      {{"detect", "--port", "3"}, false, false},
      {{"detect", "--port", "3", "--full"}, true, false},
      {{"detect", "--forget", "--port", "3"}, false, true},
      {{"set", "--port", "3", "--baud", "9600", "--parity", "none", "--stop", "1", "--full",
        "--forget"},
       true,
       true},
  };
  for (const auto& c : cases) {
    const ParseResult parsed = ParseCommandLine(c.args, true);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.options.full, c.full) << c.args.back();
    EXPECT_EQ(parsed.options.forget, c.forget) << c.args.back();
  }
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"detect", "--port", "3", "--full", "--full"},
        std::vector<std::string>{"detect", "--port", "3", "--full=yes"},
        std::vector<std::string>{"ports", "--full"}}) {
    EXPECT_FALSE(ParseCommandLine(bad, true).ok) << bad.back();
  }
}

// With device paths disallowed, --device is refused with the COM range named instead, and the
// detect help omits it. With them allowed, the help lists it.
TEST(CliCommandLine, DeviceIsRefusedWhereTheSystemHasNone) {
  const ParseResult parsed = ParseCommandLine({"detect", "--device", "/dev/ttyUSB0"}, false);
  EXPECT_FALSE(parsed.ok);
  EXPECT_NE(parsed.error.find("--device"), std::string::npos) << parsed.error;
  EXPECT_NE(parsed.error.find("COM1 to COM20"), std::string::npos) << parsed.error;
  EXPECT_EQ(HelpText(Command::Detect, false).find("--device"), std::string::npos);
  EXPECT_NE(HelpText(Command::Detect, true).find("--device"), std::string::npos);
}

// Only exact forms give a number: 1 to 20, bare or after COM in any case with at most one space. A
// leading zero, two spaces, a space at either end, a sign, trailing letters, an empty text or an
// eleven-digit number all give 0, as do 0 and 21.
TEST(CliCommandLine, PortTextsAtTheEdges) {
  const struct {
    const char* text;
    int number;
  } cases[] = {{"1", 1},  {"20", 20},   {"COM20", 20}, {"Com 9", 9},  {"0", 0},
               {"21", 0}, {"03", 0},    {"COM", 0},    {"COM  3", 0}, {"COM3 ", 0},
               {" 3", 0}, {"COM-3", 0}, {"3a", 0},     {"", 0},       {"99999999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(ParsePortText(c.text), c.number) << "'" << c.text << "'";
}

// Refusals read from the declaration: what CLI11's checks find, worded with the option and the
// values it takes. (The program's own table, in cli_program_test, has the common ones.)
TEST(CliCommandLine, RefusalsNameTheOptionAndWhatItTakes) {
  const struct {
    std::vector<std::string> args;
    bool deviceAllowed;
    std::vector<std::string> names;  // each in the one line
  } cases[] = {
      {{"set"},
       true,
       {"tavrel-cli set: ", "--port, --device or --all is required", "COM1 to COM20"}},
      {{"set", "--port", "3"}, true, {"--baud is required", "110, 300, "}},
      {{"detect"}, false, {"--port or --all is required", "COM1 to COM20"}},
      {{"detect", "--device"}, false, {"--device is not available on this system"}},
      {{"set", "--frob"},
       true,
       {"unknown option '--frob' (options: --port, --device, --all, --jobs, --baud, --parity, "
        "--stop, --data, --full, --forget, --json, --quiet, --trace, --help)"}},
      {{"detect", "--port", "3", "--trace", "a", "--trace", "b"}, true, {"--trace is given twice"}},
      {{"detect", "--port", "3", "-qq"}, true, {"--quiet is given twice"}},
      {{"detect", "--port", "3", "--trace", "--json"}, true, {"--trace needs a value"}},
      // --jobs is written in decimal: not octal, not hex.
      {{"detect", "--all", "--jobs", "010"}, true, {"--jobs '010'", "1 to 40"}},
      {{"detect", "--all", "--jobs", "0x10"}, true, {"--jobs '0x10'", "1 to 40"}},
      {{"detect", "--port", "1-3", "--trace", "t"}, true, {"--trace follows one port"}},
      {{"detect", "--trace", "t", "--all"}, true, {"--trace follows one port"}},
      {{"help", "detect", "set"}, true, {"tavrel-cli help: ", "'set'"}},
      {{"--version", "detect"}, true, {"tavrel-cli: --version takes nothing after it"}},
      {{"--version", "--version"}, true, {"tavrel-cli: --version is given twice"}},
      // An empty word is a stray word like any other (CLI11 alone never returned from these)
      // unless it is an option's value.
      {{"detect", "", "--json"}, true, {"tavrel-cli detect: unexpected argument '' (options: "}},
      {{"set", "", "--data"}, true, {"tavrel-cli set: unexpected argument ''"}},
      {{"detect", "--port", "3", "--json", ""}, true, {"unexpected argument ''"}},
      {{"detect", "--port=3", "", "--quiet"}, true, {"unexpected argument ''"}},
      {{"", "detect", "--port", "3"}, true, {"tavrel-cli: unknown command ''"}},
      {{"detect", "--port", "3", "--trace", "", "--json"}, true, {"--trace needs a value"}},
      {{"detect", "--port", "", "--json"}, true, {"--port needs a value"}},
      // A quoted word is shown with its control characters replaced: still one line, and no
      // escape sequence reaches the terminal.
      {{"detect", "\x1b[31mred\nx", "--port", "3"},
       true,
       {"unexpected argument '\xEF\xBF\xBD[31mred\xEF\xBF\xBDx'"}},
      {{"frob\r", "--help"}, true, {"unknown command 'frob\xEF\xBF\xBD'"}},
  };
  // Every refusal is one line. The rows check several things: the prefix names the command where
  // there is one, as in tavrel-cli set: and tavrel-cli help:. -qq counts as --quiet twice. --trace
  // with --all or with a port range is refused. An empty word is stray unless it is an option's
  // value. ESC and a newline each become a single replacement while the text between them stays.
  for (const auto& c : cases) {
    const ParseResult parsed = ParseCommandLine(c.args, c.deviceAllowed);
    EXPECT_FALSE(parsed.ok) << c.args.back();
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
    for (const std::string& name : c.names) {
      EXPECT_NE(parsed.error.find(name), std::string::npos)
          << "'" << name << "' in: " << parsed.error;
    }
  }
}

// The trace's file is any word that is no option: "-" included, whose meaning the run decides.
TEST(CliCommandLine, TraceTakesAnyWordButAnOption) {
  // Each name is taken by value as a std::string; "-" and a path with a space are kept exactly as
  // given.
  for (const std::string name : {"-", "scan.txt", "/tmp/a b"}) {
    const ParseResult parsed = ParseCommandLine({"detect", "--port", "3", "--trace", name}, true);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.options.trace, name);
  }
  // In the joined form the value is not read as an option. By contrast, --trace -q is refused in
  // the program table as needing a value.
  const ParseResult joined = ParseCommandLine({"detect", "--trace=-q", "--port", "3"}, true);
  ASSERT_TRUE(joined.ok) << joined.error;
  EXPECT_EQ(joined.options.trace, "-q");
}

// --- The help texts: laid out from the declaration, their facts from where they live. --------

// The text with every run of spaces and line breaks made one space, as a reader takes it.
std::string Flowing(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n';
    // A space or newline is dropped at the start, or after a space already written, so runs
    // collapse to one space: "a \n  b" becomes "a b". A trailing run still leaves one space, and
    // tabs are kept as they are.
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

// The four help texts: Help is the general one, and the rest belong to each command.
const Command kHelpTopics[] = {Command::Help, Command::Detect, Command::Set, Command::Ports};

// The expected phrases are built from the scan's own tables rather than written out. So the help
// text must follow any change to the quick order, the combination count or the first rate.
TEST(CliHelp, QuickOrderAndCombinationsFromTheScan) {
  std::string order;
  // kQuickBaudOrder holds indexes into BaudRateTable; the rates are joined with ", ".
  for (std::int32_t baud : kQuickBaudOrder) {
    order += (order.empty() ? "" : ", ") + std::to_string(BaudRateTable[baud]);
  }
  const std::string detect = Flowing(HelpText(Command::Detect, true));
  EXPECT_NE(detect.find("the common rates (" + order + ")"), std::string::npos) << detect;
  EXPECT_NE(detect.find("each of the " + std::to_string(kCombinationCount) + " line settings"),
            std::string::npos)
      << detect;
  EXPECT_NE(detect.find("(" + std::to_string(BaudRateTable[0]) + " baud first)"), std::string::npos)
      << detect;
  std::string bauds;
  for (int i = 0; i < kBaudCount; ++i) {
    // The first rate gets no separator, the last gets " or " and the rest get ", ", which gives
    // the list kBauds in cli_program_test spells out.
    bauds += (i == 0 ? "" : i + 1 == kBaudCount ? " or " : ", ") + std::to_string(BaudRateTable[i]);
  }
  EXPECT_NE(Flowing(HelpText(Command::Set, true)).find("--baud N " + bauds), std::string::npos);
}

// Every table entry appears in every help text as its status, a space and its meaning, except that
// the ports help leaves out the run-only ones.
TEST(CliHelp, ExitStatusesFromTheirTable) {
  for (Command topic : kHelpTopics) {
    const std::string help = Flowing(HelpText(topic, true));
    for (const ExitStatusMeaning& e : kExitStatusTable) {
      const std::string said = std::to_string(e.status) + " " + e.meaning;
      const bool shown = help.find(said) != std::string::npos;
      // The ports listing runs no port, so it never ends with a run's status.
      EXPECT_EQ(shown, topic != Command::Ports || !e.runOnly) << said << " in:\n" << help;
    }
  }
  // A port's run ends with one of these four, written as a comma-separated list.
  EXPECT_EQ(PortOutcomeStatuses(), "0, 1, 3, 4");
}

// Every status a run's outcome ends with is in the table, as one that a port's run may give.
TEST(CliHelp, EveryOutcomesStatusIsInTheTable) {
  // Cancelled is left out because its status depends on the signal (see
  // EachOutcomeHasItsExitStatus). The others are asked with signal 0 and must land on a table
  // entry marked portOutcome.
  for (OutcomeKind kind : {OutcomeKind::Detected, OutcomeKind::SetConfirmed, OutcomeKind::NotFound,
                           OutcomeKind::SetNotConfirmed, OutcomeKind::OpenFailed,
                           OutcomeKind::PortLost, OutcomeKind::PortNotSending}) {
    const int status = ExitStatus(kind, 0);
    const auto entry = std::find_if(std::begin(kExitStatusTable), std::end(kExitStatusTable),
                                    [&](const ExitStatusMeaning& e) { return e.status == status; });
    ASSERT_NE(entry, std::end(kExitStatusTable)) << OutcomeName(kind);
    EXPECT_TRUE(entry->portOutcome) << OutcomeName(kind);
  }
}

// What the declaration holds, the help shows: each option with its value under its command, and
// in the usage line (--help aside); nothing wider than a terminal.
TEST(CliHelp, EveryDeclaredOptionIsShownAndLinesFit) {
  // Runs for both kinds of system. The Options filled by declaring are not used; only the
  // declaration itself is read.
  for (bool deviceAllowed : {true, false}) {
    Options unused;
    const std::unique_ptr<CommandLine> line = DeclareCommandLine(&unused, deviceAllowed);
    for (const CLI::App* command : CommandsOf(*line->app)) {
      if (command->get_group().empty()) continue;  // help [COMMAND] has no help of its own
      const std::string help = HelpText(CommandNamed(command->get_name()), deviceAllowed);
      // The usage is everything before the first blank line, flowed so that a usage wrapped over
      // several lines still matches each option name.
      const std::string usage = Flowing(help.substr(0, help.find("\n\n")));
      for (const CLI::Option* option : OptionsOf(*command)) {
        // An option's line starts after a newline with a two-space indent, then its names, then
        // its type name when it takes a value. The space required after it keeps a name from
        // matching the start of a longer one.
        std::string shown = "\n  " + OptionNames(*option);
        if (option->get_expected_max() > 0) shown += " " + option->get_type_name();
        EXPECT_NE(help.find(shown + " "), std::string::npos) << shown << " in:\n" << help;
        if (option->get_name() != "--help") {
          EXPECT_NE(usage.find(option->get_name()), std::string::npos) << usage;
        }
      }
      // Where the system has no device paths, --device is known only to be refused.
      if (!deviceAllowed) {
        EXPECT_EQ(help.find("--device"), std::string::npos) << help;
      }
    }
    for (Command topic : kHelpTopics) {
      const std::string help = HelpText(topic, deviceAllowed);
      // Each line's width is end - start, which excludes the newline, and must be at most 79. A
      // final line with no newline after it is not measured.
      std::size_t start = 0;
      for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
      }
    }
  }
}

// The set usage shows the three ways to pick ports as one required choice, with the options that
// are not required in brackets. Where device paths are refused, the choice has only --port and
// --all.
TEST(CliHelp, UsageShowsTheChoiceOfPortsAndWhatIsRequired) {
  EXPECT_EQ(
      Flowing(HelpText(Command::Set, true))
          .rfind("Usage: tavrel-cli set (--port P... | --device PATH | --all) [--jobs N] --baud N "
                 "--parity P --stop N [--data N] [--full] [--forget] [--json] [--quiet] "
                 "[--trace FILE] ",
                 0),
      0u)
      << HelpText(Command::Set, true);
  EXPECT_EQ(Flowing(HelpText(Command::Detect, false))
                .rfind("Usage: tavrel-cli detect (--port P... | --all) [--jobs N] [--full]", 0),
            0u)
      << HelpText(Command::Detect, false);
  // The ports usage is exact up to its newline: --json is its only option shown.
  EXPECT_EQ(HelpText(Command::Ports, true).rfind("Usage: tavrel-cli ports [--json]\n", 0), 0u);
}

// --- Texts and exit statuses. ---------------------------------------------------------------

TEST(CliReport, SettingsTextIsBaudDataParityStop) {
  // Data bits show as 8 for index 0, the only choice; kNothingFound prints as empty.
  EXPECT_EQ(SettingsText({6, 0, 0, 0}), "9600 8 None 1");
  EXPECT_EQ(SettingsText({7, 2, 0, 0}), "19200 8 Even 1");
  EXPECT_EQ(SettingsText({0, 1, 0, 1}), "110 8 Odd 2");
  EXPECT_EQ(SettingsText(kNothingFound), "");
}

// Cancelled ends with 128 plus the signal, so SIGINT's 2 gives 130 and SIGTERM's 15 gives 143.
// With no signal recorded it still gives 130.
TEST(CliReport, EachOutcomeHasItsExitStatus) {
  const struct {
    OutcomeKind kind;
    int signal;
    int status;
  } cases[] = {
      {OutcomeKind::Detected, 0, 0},       {OutcomeKind::SetConfirmed, 0, 0},
      {OutcomeKind::NotFound, 0, 1},       {OutcomeKind::SetNotConfirmed, 0, 1},
      {OutcomeKind::OpenFailed, 0, 3},     {OutcomeKind::PortLost, 0, 4},
      {OutcomeKind::PortNotSending, 0, 4}, {OutcomeKind::Cancelled, 2, 130},
      {OutcomeKind::Cancelled, 15, 143},   {OutcomeKind::Cancelled, 0, 130},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExitStatus(c.kind, c.signal), c.status) << OutcomeName(c.kind) << " " << c.signal;
  }
}

// --- JSON. ----------------------------------------------------------------------------------

JsonValue Parsed(const std::string& text) {
  // Same as ParsedJson in cli_receiver_support: a failed parse is recorded and the test continues
  // with whatever the value holds.
  JsonValue value;
  std::string error;
  EXPECT_TRUE(ParseJson(text, &value, &error)) << error << "\n" << text;
  return value;
}

// Valid UTF-8 passes unchanged, while invalid bytes become replacements. A stray code-page byte
// gives one, a whole truncated sequence gives one, and the overlong form and the surrogate give
// one per byte: two and three.
TEST(CliJson, StringsSurviveTheRoundTrip) {
  const struct {
    std::string raw;
    std::string decoded;  // what a JSON reader makes of it
  } cases[] = {
      {"plain", "plain"},
      {"quote \" and backslash \\", "quote \" and backslash \\"},
      {"line\nfeed\ttab\r\b\f", "line\nfeed\ttab\r\b\f"},
      {std::string("nul\0and\x01\x1f", 10), std::string("nul\0and\x01\x1f", 10)},
      {"caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x94\x8C", "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x94\x8C"},
      // A legacy code page's byte, a truncated sequence (one replacement for the whole of it, at
      // the end or before more text), an overlong form, a surrogate.
      {"Zugriff verweigert \xE4!", "Zugriff verweigert \xEF\xBF\xBD!"},
      {"cut \xE2\x86", "cut \xEF\xBF\xBD"},
      {"cut \xE2\x86 short", "cut \xEF\xBF\xBD short"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // JsonString yields quoted JSON text; reading it back shows both that it is valid JSON and
    // what it decodes to.
    const std::string json = JsonString(c.raw);
    const JsonValue value = Parsed(json);
    EXPECT_EQ(value.type, JsonValue::Type::String) << json;
    EXPECT_EQ(value.string, c.decoded) << json;
  }
}

// Settings objects keep this key order, and data is always 8.
void ExpectSettings(const JsonValue& v, int baud, const char* parity, int stop) {
  ASSERT_EQ(v.type, JsonValue::Type::Object);
  EXPECT_EQ(v.keys, (std::vector<std::string>{"baud", "data", "parity", "stop"}));
  EXPECT_EQ(v["baud"].number, baud);
  EXPECT_EQ(v["data"].number, 8);
  EXPECT_EQ(v["parity"].string, parity);
  EXPECT_EQ(v["stop"].number, stop);
}

// Every run object has all twelve keys in this order, whatever the outcome; the ones that do not
// apply are null, as the checks below show.
const std::vector<std::string> kRunKeys = {"command", "outcome",  "exit_status", "port",
                                           "device",  "settings", "found",       "chosen",
                                           "failure", "scan",     "skipped",     "seconds"};

TEST(CliJson, RunObjectForEachOutcome) {
  RunReport report;
  report.port = "COM3";
  report.device = "/dev/ttyUSB0";
  report.seconds = 12.345;

  // Outcome fields in order: kind, found, chosen, failure, scan, skipped. A detection answers at
  // what it found, so settings and found agree.
  report.outcome = {OutcomeKind::Detected, {6, 0, 0, 0}, kNothingFound, {}, ScanKind::Full, {}};
  JsonValue v = Parsed(RunJson(report));
  EXPECT_EQ(v.keys, kRunKeys);
  EXPECT_EQ(v["command"].string, "detect");
  EXPECT_EQ(v["outcome"].string, "detected");
  EXPECT_EQ(v["exit_status"].number, 0);
  EXPECT_EQ(v["port"].string, "COM3");
  EXPECT_EQ(v["device"].string, "/dev/ttyUSB0");
  ExpectSettings(v["settings"], 9600, "None", 1);
  ExpectSettings(v["found"], 9600, "None", 1);
  EXPECT_TRUE(v["chosen"].IsNull());
  EXPECT_TRUE(v["failure"].IsNull());
  // 12.345 must come out within 0.006 of 12.35: 12.345 or 12.35 pass, while 12.34 or 12.3 fail.
  EXPECT_NEAR(v["seconds"].number, 12.35, 0.006);

  // A confirmed set answers at the chosen settings now.
  report.set = true;
  // Found at 110 None 1 and moved to 19200 Even 1, so settings and chosen are 19200 Even 1.
  report.outcome = {OutcomeKind::SetConfirmed, {0, 0, 0, 0}, {7, 2, 0, 0}, {}, ScanKind::Full, {}};
  v = Parsed(RunJson(report));
  EXPECT_EQ(v["command"].string, "set");
  EXPECT_EQ(v["outcome"].string, "set_confirmed");
  ExpectSettings(v["settings"], 19200, "Even", 1);
  ExpectSettings(v["found"], 110, "None", 1);
  ExpectSettings(v["chosen"], 19200, "Even", 1);

  // Not confirmed: where it was found and what was asked, but no settings it answers at.
  report.outcome.kind = OutcomeKind::SetNotConfirmed;
  v = Parsed(RunJson(report));
  EXPECT_EQ(v["exit_status"].number, 1);
  EXPECT_TRUE(v["settings"].IsNull());
  ExpectSettings(v["found"], 110, "None", 1);
  ExpectSettings(v["chosen"], 19200, "Even", 1);

  // --device: no port.
  report.set = false;
  // An empty port is written as null, as for a --device run, but the key stays.
  report.port.clear();
  report.outcome = {OutcomeKind::NotFound, kNothingFound, kNothingFound, {}, ScanKind::Full, {}};
  v = Parsed(RunJson(report));
  EXPECT_EQ(v.keys, kRunKeys);
  EXPECT_EQ(v["outcome"].string, "not_found");
  EXPECT_TRUE(v["port"].IsNull());
  EXPECT_TRUE(v["settings"].IsNull());
  EXPECT_TRUE(v["found"].IsNull());

  // A cancelled run takes its status from stopSignal: 2 gives 130.
  report.outcome = {OutcomeKind::Cancelled, kNothingFound, kNothingFound, {}, ScanKind::Full, {}};
  report.stopSignal = 2;
  v = Parsed(RunJson(report));
  EXPECT_EQ(v["outcome"].string, "cancelled");
  EXPECT_EQ(v["exit_status"].number, 130);
}

// Each SerialFailure is {kind, code, the OS's words, device}. The run's status follows the
// outcome, not the failure, so an unsupported failure on an unconfirmed set still gives 1.
TEST(CliJson, FailureCarriesTheOsWordsAndTheHint) {
  const struct {
    OutcomeKind kind;
    SerialFailure failure;
    const char* kindName;
    int status;
  } cases[] = {
      {OutcomeKind::OpenFailed,
       {SerialFailureKind::Busy, 11, "The device is in use by another program", "/dev/pts/4"},
       "busy",
       3},
      {OutcomeKind::OpenFailed,
       {SerialFailureKind::NoAccess, 5, "Zugriff verweigert \"\xE4\"", "\\\\.\\COM3"},
       "no_access",
       3},
      {OutcomeKind::PortLost,
       {SerialFailureKind::Gone, 5, "Input/output error", "/dev/pts/4"},
       "gone",
       4},
      {OutcomeKind::SetNotConfirmed,
       {SerialFailureKind::Unsupported, 22, "Invalid argument", "/dev/pts/4"},
       "unsupported",
       1},
  };
  for (const auto& c : cases) {
    RunReport report;
    report.port = "COM3";
    report.outcome.kind = c.kind;
    report.outcome.failure = c.failure;
    // The code-page byte and the quotes in the second case must still leave valid JSON.
    const JsonValue v = Parsed(RunJson(report));
    EXPECT_EQ(v["exit_status"].number, c.status);
    const JsonValue& f = v["failure"];
    ASSERT_EQ(f.type, JsonValue::Type::Object) << c.kindName;
    EXPECT_EQ(f.keys, (std::vector<std::string>{"kind", "code", "text", "device", "message"}));
    EXPECT_EQ(f["kind"].string, c.kindName);
    EXPECT_EQ(f["code"].number, c.failure.code);
    EXPECT_EQ(f["device"].string, c.failure.device);
    // The message is the one standard error gets: device, the OS's words, the hint.
    EXPECT_EQ(f["message"].string.rfind(c.failure.device + ": ", 0), 0u) << f["message"].string;
    // The message holds at least one newline, so it spans more than one line, as on standard
    // error.
    EXPECT_NE(f["message"].string.find('\n'), std::string::npos) << f["message"].string;
  }
}

// The scan's plan, and the combinations the port refused, in both outputs.
TEST(CliJson, ScanPlanAndSkippedCombinations) {
  // A quick scan that skipped nothing lists an empty skipped array and leaves nothing to say on
  // standard error.
  RunReport report;
  report.port = "COM3";
  report.outcome.kind = OutcomeKind::Detected;
  report.outcome.found = {6, 0, 0, 0};
  report.outcome.scan = ScanKind::Quick;
  JsonValue v = Parsed(RunJson(report));
  EXPECT_EQ(v["scan"].string, "quick");
  ASSERT_EQ(v["skipped"].type, JsonValue::Type::Array);
  EXPECT_TRUE(v["skipped"].array.empty());
  EXPECT_EQ(RunMessage(report), "");

  report.outcome.scan = ScanKind::Full;
  // Two refused combinations, 110 None 1 and 110 None 2. Each comes back as settings and reason,
  // the reason starting with the device and the OS's words.
  report.outcome.skipped = {
      {{0, 0, 0, 0}, {SerialFailureKind::Unsupported, 22, "Invalid argument", "/dev/ttyUSB0"}},
      {{0, 0, 0, 1}, {SerialFailureKind::Unsupported, 22, "Invalid argument", "/dev/ttyUSB0"}}};
  v = Parsed(RunJson(report));
  EXPECT_EQ(v["scan"].string, "full");
  ASSERT_EQ(v["skipped"].array.size(), 2u);
  EXPECT_EQ(v["skipped"].array[1].keys, (std::vector<std::string>{"settings", "reason"}));
  ExpectSettings(v["skipped"].array[1]["settings"], 110, "None", 2);
  EXPECT_EQ(v["skipped"].array[1]["reason"].string.rfind("/dev/ttyUSB0: Invalid argument.", 0), 0u);
  // A success still says, on standard error, what it could not try.
  EXPECT_EQ(RunMessage(report),
            "tavrel-cli: skipped 110 8 None 1, which the port refused: /dev/ttyUSB0: Invalid "
            "argument.\n"
            "tavrel-cli: skipped 110 8 None 2, which the port refused: /dev/ttyUSB0: Invalid "
            "argument.\n");
}

// 54 is the number of combinations. Only a quick scan adds why it may have missed and how --full
// differs.
TEST(CliReport, MessagesOfTheOutcomesThatNeedWords) {
  RunReport report;
  report.port = "COM3";
  report.device = "/dev/ttyUSB0";

  report.outcome.kind = OutcomeKind::NotFound;
  report.outcome.scan = ScanKind::Quick;
  EXPECT_EQ(RunMessage(report),
            "tavrel-cli: no receiver answered on COM 3 (/dev/ttyUSB0) at any of the 54 settings "
            "(quick scan: two probes each; --full tries each combination five times).\n");
  report.outcome.scan = ScanKind::Full;
  EXPECT_EQ(RunMessage(report),
            "tavrel-cli: no receiver answered on COM 3 (/dev/ttyUSB0) at any of the 54 "
            "settings.\n");

  report.outcome.kind = OutcomeKind::PortNotSending;
  report.outcome.failure = {SerialFailureKind::Other, 0, "Output has not left", ""};
  EXPECT_EQ(RunMessage(report),
            "tavrel-cli: COM 3 (/dev/ttyUSB0) is not sending (is hardware flow control on with "
            "nothing connected?): Output has not left.\n");

  report.outcome.kind = OutcomeKind::SetNotConfirmed;
  // Found index 4 is 2400 baud, and chosen {7, 2, 0, 0} is 19200 Even 1, as the message spells
  // out.
  report.outcome.found = {4, 0, 0, 0};
  report.outcome.chosen = {7, 2, 0, 0};
  report.outcome.failure = {SerialFailureKind::Unsupported, 22, "Invalid argument", "/dev/x"};
  const std::string refused = RunMessage(report);
  EXPECT_EQ(refused.rfind("tavrel-cli: the receiver answered at 2400 8 None 1 and was sent 19200 8 "
                          "Even 1, but the port could not be put at them: /dev/x: Invalid "
                          "argument.\n",
                          0),
            0u)
      << refused;
  EXPECT_NE(refused.find("The receiver may still be at 2400 8 None 1.\n"), std::string::npos);
}

TEST(CliJson, PortsListing) {
  // PortEntry fields in order: number, device, link, present, problem. An empty link, device or
  // problem is written as null.
  const std::vector<PortEntry> ports = {
      {1, "/dev/ttyS0", "", true, ""},
      {3, "/dev/serial/by-id/usb-\"odd\"", "/home/u/.config/tavrel/ports/com3", false, ""},
      {4, "", "/home/u/.config/tavrel/ports/com4", false, "The file is empty."},
  };
  tavrel::serial::PortInfo usb;
  usb.path = "/dev/ttyUSB0";
  usb.kind = tavrel::serial::PortKind::Usb;
  usb.driver = "ftdi_sio";
  usb.byId = {"/dev/serial/by-id/usb-\"odd\""};
  usb.hasUsbIds = true;
  usb.vendorId = 0x0403;
  usb.productId = 0x6001;
  usb.product = "A \"quoted\" name\\";
  // com_ports is written from this list in order, so its element 1 is 5.
  usb.comNumbers = {3, 5};
  tavrel::serial::PortInfo uart;
  uart.path = "/dev/ttyS0";
  uart.kind = tavrel::serial::PortKind::Uart;
  uart.description = "16550A";
  // Quotes and backslashes in paths and names must survive as JSON escapes.
  const JsonValue v = Parsed(PortsJson(ports, {usb, uart}));
  ASSERT_EQ(v.keys, (std::vector<std::string>{"ports", "devices"}));
  const std::vector<JsonValue>& devices = v["devices"].array;
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].keys, (std::vector<std::string>{"device", "kind", "driver", "description",
                                                       "by_id", "by_path", "usb", "com_ports"}));
  EXPECT_EQ(devices[0]["by_id"].array.at(0).string, "/dev/serial/by-id/usb-\"odd\"");
  EXPECT_EQ(devices[0]["usb"]["product"].string, "A \"quoted\" name\\");
  EXPECT_TRUE(devices[0]["usb"]["manufacturer"].IsNull());
  EXPECT_EQ(devices[0]["com_ports"].array.at(1).number, 5);
  // The UART has no USB object and no driver set, so both are null; the unset USB manufacturer is
  // null too.
  EXPECT_TRUE(devices[1]["usb"].IsNull());
  EXPECT_TRUE(devices[1]["driver"].IsNull());
  EXPECT_EQ(devices[1]["description"].string, "16550A");
  EXPECT_TRUE(devices[1]["com_ports"].array.empty());
  // Without the device list, devices is still an array.
  EXPECT_EQ(Parsed(PortsJson(ports))["devices"].type, JsonValue::Type::Array);
  const std::vector<JsonValue>& list = v["ports"].array;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].keys,
            (std::vector<std::string>{"port", "number", "device", "link", "present", "problem"}));
  EXPECT_EQ(list[0]["port"].string, "COM1");
  EXPECT_TRUE(list[0]["link"].IsNull());
  EXPECT_TRUE(list[0]["present"].boolean);
  EXPECT_EQ(list[1]["number"].number, 3);
  EXPECT_EQ(list[1]["device"].string, "/dev/serial/by-id/usb-\"odd\"");
  EXPECT_EQ(list[1]["link"].string, "/home/u/.config/tavrel/ports/com3");
  EXPECT_EQ(list[1]["present"].type, JsonValue::Type::Bool);
  EXPECT_FALSE(list[1]["present"].boolean);
  EXPECT_TRUE(list[1]["problem"].IsNull());
  // A port that cannot be used has no device, and says why.
  EXPECT_TRUE(list[2]["device"].IsNull());
  EXPECT_EQ(list[2]["problem"].string, "The file is empty.");
}

// --- The progress line and the time left. ---------------------------------------------------

TEST(CliProgress, CombinationsComeInScanOrder) {
  // The scan order keeps the baud for six combinations and the parity for two, stepping stop bits
  // fastest: 9 rates × 3 parities × 1 data × 2 stops = 54. For n = 37, (37 - 1) / 6 = 6 gives 9600
  // and the remainder 0 gives None 1; n = 54 gives 38400 Even 2.
  EXPECT_EQ(SettingsText(CombinationAt(1)), "110 8 None 1");
  EXPECT_EQ(SettingsText(CombinationAt(2)), "110 8 None 2");
  EXPECT_EQ(SettingsText(CombinationAt(3)), "110 8 Odd 1");
  EXPECT_EQ(SettingsText(CombinationAt(37)), "9600 8 None 1");
  EXPECT_EQ(SettingsText(CombinationAt(54)), "38400 8 Even 2");
  // CombinationNumber undoes CombinationAt for every n, so both agree on the order.
  for (int n = 1; n <= kCombinationCount; ++n) EXPECT_EQ(CombinationNumber(CombinationAt(n)), n);
}

// A silent combination cannot take less than this: its last probe leaves after the four pauses
// before it, or after all five back to back on a slow line; the longest reply to it could then
// begin after the receiver's answer delay and the port's input latency, and take its wire time
// at the receiver's (up to one stop bit longer) characters. The bound must not promise less.
TEST(CliProgress, CombinationBoundCoversTheWire) {
  for (int n = 1; n <= kCombinationCount; ++n) {
    const LineSettings s = CombinationAt(n);
    const LineTiming ours =
        TimingOf(BaudRateTable[s.BaudIndex], ParityCodeTable[s.ParityIndex],
                 DataBitsTable[s.DataBitsIndex], StopBitsTable[s.StopBitsIndex]);
    // The receiver's characters may be one stop bit longer than ours, so its reply's time is
    // reckoned with one more bit per character.
    LineTiming theirs = ours;
    theirs.charBits += 1;
    // The last probe is gone after four 100 ms pauses plus one frame, or after five frames back to
    // back, whichever is later. On a slow line the frames themselves outlast the pauses.
    const std::int64_t lastProbeGoneUs = std::max<std::int64_t>(
        4 * 100'000 + WireMicros(ours, kProbeFrameBytes), WireMicros(ours, 5 * kProbeFrameBytes));
    for (int latencyMs : {0, 20, 40}) {
      const std::int64_t replyEndUs = lastProbeGoneUs + (kAnswerDelayMs + latencyMs) * 1000 +
                                      WireMicros(theirs, kLongestReplyBytes);
      // The bound is in milliseconds and the wire time in microseconds, hence the factor of 1000.
      EXPECT_GE(CombinationBoundMs(s, latencyMs) * 1000, replyEndUs)
          << SettingsText(s) << ", latency " << latencyMs;
    }
  }
}

// before starts one above the starting bound, so the first comparison passes. Each later
// combination, and each elapsed time within one, must leave no more time than the one before.
TEST(CliProgress, TimeLeftShrinksAsTheRunGoesOnAndEndsAtZero) {
  RunPosition p;
  p.setRequested = true;
  p.chosen = {7, 2, 0, 0};
  std::int64_t before = TimeLeftBoundMs(p, 20) + 1;
  for (int n = 1; n <= kCombinationCount; ++n) {
    p.combination = n;
    // An elapsed 100000 ms, far beyond any step's bound, still must not make the time left rise.
    for (std::int64_t elapsed : {0, 300, 100000}) {
      p.elapsedInStepMs = elapsed;
      const std::int64_t left = TimeLeftBoundMs(p, 20);
      EXPECT_LE(left, before) << n << " " << elapsed;
      before = left;
    }
  }
  // What is left is the set at most; once its time is up, nothing.
  p.setting = true;
  p.elapsedInStepMs = 0;
  // In the setting phase the bound is the set's own, from the scan's last combination to the
  // chosen settings.
  EXPECT_EQ(TimeLeftBoundMs(p, 20), SetBoundMs(CombinationAt(54), p.chosen, 20));
  p.elapsedInStepMs = 100000;
  EXPECT_EQ(TimeLeftBoundMs(p, 20), 0);

  // A set asked for adds its own time to what is left of the scan.
  RunPosition detect;
  RunPosition set = detect;
  set.setRequested = true;
  set.chosen = {0, 0, 0, 0};
  EXPECT_GT(TimeLeftBoundMs(set, 20), TimeLeftBoundMs(detect, 20));
}

// The quick plan's bound follows its own order and its own, shorter, rounds: still never less
// than a silent combination needs on the wire, and far less than the full scan's.
TEST(CliProgress, QuickPlansBoundFollowsItsOrderAndCoversTheWire) {
  // The quick plan starts at 9600 None 1 and ends at 110 Even 2. For each combination its bound
  // must cover two probes back to back, the plan's answer delay, 20 ms of latency, and the longest
  // reply at one more bit per character.
  const ScanPlan quick = QuickScanPlan();
  EXPECT_EQ(SettingsText(CombinationAt(quick, 1)), "9600 8 None 1");
  EXPECT_EQ(SettingsText(CombinationAt(quick, 54)), "110 8 Even 2");
  for (const LineSettings& s : quick.order) {
    const LineTiming ours =
        TimingOf(BaudRateTable[s.BaudIndex], ParityCodeTable[s.ParityIndex],
                 DataBitsTable[s.DataBitsIndex], StopBitsTable[s.StopBitsIndex]);
    LineTiming theirs = ours;
    theirs.charBits += 1;
    const std::int64_t replyEndUs = WireMicros(ours, 2 * kProbeFrameBytes) +
                                    (quick.answerDelayMs + 20) * 1000 +
                                    WireMicros(theirs, kLongestReplyBytes);
    EXPECT_GE(CombinationBoundMs(quick, s, 20) * 1000, replyEndUs) << SettingsText(s);
    // Each quick bound must also stay below the full scan's bound for the same settings.
    EXPECT_LT(CombinationBoundMs(quick, s, 20), CombinationBoundMs(s, 20)) << SettingsText(s);
  }
  RunPosition p;
  p.plan = quick;
  // A default RunPosition follows the full scan.
  RunPosition full;
  EXPECT_LT(TimeLeftBoundMs(p, 20), TimeLeftBoundMs(full, 20));
  p.combination = 54;
  // At the quick plan's last combination, only that combination's bound is left.
  EXPECT_EQ(TimeLeftBoundMs(p, 20), CombinationBoundMs(quick, CombinationAt(quick, 54), 20));
  // The progress line names combinations in the plan's order, not the full scan's.
  EXPECT_EQ(ProgressLine(p, 0).find("Trying 110 8 Even 2"), 0u) << ProgressLine(p, 0);
}

// Milliseconds round up to whole seconds: 1 ms shows as 1 s, and 59001 ms as 60 s, which past 59 s
// is written as minutes with two-digit seconds. 125000 ms is 2 min 05 s, and a negative time shows
// as 0 s.
TEST(CliProgress, DurationText) {
  EXPECT_EQ(DurationText(0), "0 s");
  EXPECT_EQ(DurationText(1), "1 s");
  EXPECT_EQ(DurationText(59000), "59 s");
  EXPECT_EQ(DurationText(59001), "1 min 00 s");
  EXPECT_EQ(DurationText(125000), "2 min 05 s");
  EXPECT_EQ(DurationText(-5), "0 s");
}

TEST(CliProgress, LineNamesTheCombinationAndFitsATerminal) {
  RunPosition p;
  for (int n = 1; n <= kCombinationCount; ++n) {
    p.combination = n;
    // 3599000 ms is 59 min 59 s; even with that time text, every line must fit in 79 characters.
    const std::string line = ProgressLine(p, 3'599'000);
    EXPECT_LE(line.size(), 79u) << line;
    EXPECT_EQ(line.find("Trying " + SettingsText(CombinationAt(n))), 0u) << line;
    EXPECT_NE(line.find(std::to_string(n) + "/54 ["), std::string::npos) << line;
    EXPECT_NE(line.find("at most 59 min 59 s left"), std::string::npos) << line;
  }
  p.combination = 1;
  // The bar has 20 cells: at combination 1 none is filled, and at 28 of 54 ten are.
  EXPECT_NE(ProgressLine(p, 0).find("[....................]"), std::string::npos);
  p.combination = 28;
  EXPECT_NE(ProgressLine(p, 0).find("[##########..........]"), std::string::npos);

  p.setting = true;
  p.chosen = {8, 2, 0, 1};
  p.step = SetStep::SendingSettings;
  // In the setting phase the line names the chosen settings and the step; 2500 ms shows as at most
  // 3 s left.
  EXPECT_EQ(ProgressLine(p, 2500),
            "Setting 38400 8 Even 2: sending it to the receiver   at most 3 s left");
  p.step = SetStep::Confirming;
  EXPECT_EQ(ProgressLine(p, 1000), "Setting 38400 8 Even 2: confirming   at most 1 s left");
}

}  // namespace
}  // namespace tavrel::cli
