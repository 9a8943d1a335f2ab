/*
 * Declares tavrel-cli's whole command line to CLI11 and returns it as a CommandLine that later
 * code reads the parse, help and completion from. A temporary Declaration builds the App tree: the
 * program, the detect, set and ports commands, and a hidden help command. Each option's callback
 * writes into the caller's Options. ValueSets built from the settings tables and the port table
 * give each check its accepted words and the phrase its refusal names, and they are also stored
 * per option in CommandLine::values. The free functions after the class walk that tree: commands
 * are the named subcommands, and sections are the unnamed option groups.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <set>

#include "cli/exit_status.h"
#include "cli/help_format.h"
#include "detector/scan_plan.h"
#include "serial/port_map.h"

namespace tavrel::cli {

using namespace tavrel::detector;
using namespace tavrel::serial;

namespace {

const char kProgram[] = "tavrel-cli";

// The words that name the commands.
constexpr std::pair<Command, const char*> kCommandWords[] = {
    {Command::Detect, "detect"}, {Command::Set, "set"}, {Command::Ports, "ports"}};

// The cast to unsigned char keeps std::tolower defined for bytes above 127. Parity words are
// lowered here so the help and the member check both use one spelling.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A count as a word where the help reads better so ("two probes each").
std::string CountWord(int n) {
  // Numbers 0 to 10 become words and others stay digits. For example, 2 gives "two" and 12 gives
  // "12".
  static const char* const kWords[] = {"no",  "one",   "two",   "three", "four", "five",
                                       "six", "seven", "eight", "nine",  "ten"};
  return n >= 0 && n <= 10 ? kWords[n] : std::to_string(n);
}

// Turns the first `count` entries of a numeric settings table into decimal strings, in table
// order. Their positions are later read back as table indexes by IndexOf.
template <typename T>
std::vector<std::string> WordsOf(const T* table, int count) {
  std::vector<std::string> words;
  for (int i = 0; i < count; ++i) words.push_back(std::to_string(table[i]));
  return words;
}

// The phrase is built from `words` before they are moved into the set; swapping these two steps
// would leave the phrase empty.
ValueSet WordSet(std::vector<std::string> words) {
  ValueSet set;
  set.phrase = ListPhrase(words);
  set.words = std::move(words);
  return set;
}

// --- The values, from the settings tables and the port table. --------------------------------

const std::string kPortNames =
    "COM" + std::to_string(kFirstCom) + " to COM" + std::to_string(kLastCom);
const std::string kPortForms = "also 'COM 3', com3 or 3";
const std::string kPortRanges = "a range such as 1-8 or COM1-COM8";

// Only the "COMn" spellings are offered as words for completion. The phrase also names the other
// forms, which ParsePortRange accepts.
ValueSet PortValues() {
  ValueSet set;
  set.phrase = kPortNames + "; " + kPortForms;
  for (int n = kFirstCom; n <= kLastCom; ++n) set.words.push_back("COM" + std::to_string(n));
  return set;
}

// One word per job count from 1 to kMaxJobs.
ValueSet JobValues() {
  ValueSet set;
  set.phrase = "1 to " + std::to_string(kMaxJobs);
  for (int n = 1; n <= kMaxJobs; ++n) set.words.push_back(std::to_string(n));
  return set;
}

// The parity words come from SettingTextTable in table order. ParityIndex is set from a word's
// position in this list, so the order must stay the table's.
ValueSet ParityValues() {
  std::vector<std::string> words;
  for (int i = 0; i < kParityCount; ++i)
    words.push_back(Lower(SettingTextTable[kParityTextBase + i]));
  return WordSet(std::move(words));
}

// Has no words: the completion offers files or devices instead.
ValueSet PathValues(std::string phrase, ValueCompletion completion) {
  ValueSet set;
  set.phrase = std::move(phrase);
  set.completion = completion;
  return set;
}

// --- The checks. Each names the value it refuses and what is accepted; the failure message puts
// the option's name before it. -------------------------------------------------------------------

// One of the set's words, in any case; the value becomes the word itself.
CLI::Validator OneOf(const ValueSet& set, const std::string& what) {
  // IsMember with ignore_case rewrites a matching value to the member's own spelling, and it runs
  // as a transform. That is why a callback's IndexOf finds "EVEN" as "even". An empty result means
  // the value matched.
  const CLI::Validator member = CLI::IsMember(set.words, CLI::ignore_case);
  return CLI::Validator(
      [member, what, phrase = set.phrase](std::string& value) {
        if (member(value).empty()) return std::string();
        return "'" + value + "': not " + what + " (" + phrase + ")";
      },
      "", what);
}

// A port, or a range of them running upward.
CLI::Validator PortOrRange(const ValueSet& ports) {
  // On success it returns nothing. Otherwise it picks the message by the value's shape: with no
  // dash the value is not a port; with a dash whose halves both read as ports (a nonzero
  // ParsePortText) it is told that ranges run upward, e.g. "8-1"; any other dash form is neither.
  return CLI::Validator(
      [phrase = ports.phrase](std::string& value) {
        int first = 0;
        int last = 0;
        if (ParsePortRange(value, &first, &last)) return std::string();
        const std::size_t dash = value.find('-');
        if (dash == std::string::npos) return "'" + value + "': not a port (" + phrase + ")";
        const bool twoPorts =
            ParsePortText(value.substr(0, dash)) != 0 && ParsePortText(value.substr(dash + 1)) != 0;
        return "'" + value + "': " +
               (twoPorts ? "a range runs from the lower port to the higher"
                         : "not a port or a range of ports") +
               " (" + phrase + "; or " + kPortRanges + ")";
      },
      "", "port");
}

// A whole number in the set's range. Written in decimal: Range alone would read 010 and 0x10 as
// C does.
CLI::Validator NumberOfRuns(const ValueSet& jobs) {
  // Digits only and no leading zero. So "4" goes on to the range test, while "0", "010", "0x10"
  // and "" are refused before it. Because of this check, the --jobs callback's std::stoi only sees
  // values that are in range.
  const CLI::Validator range = CLI::Range(1, kMaxJobs);
  return CLI::Validator(
      [range, phrase = jobs.phrase](std::string& value) {
        const bool decimal = !value.empty() && value[0] != '0' &&
                             std::all_of(value.begin(), value.end(), [](char c) {
                               return std::isdigit(static_cast<unsigned char>(c)) != 0;
                             });
        if (decimal && range(value).empty()) return std::string();
        return "'" + value + "': not a number of runs (" + phrase + ")";
      },
      "", "jobs");
}

// A flag given as "--all" holds "true"; "--all=yes" holds what it was given.
CLI::Validator NoValue() {
  // Anything other than the implied "true" is refused. The failure message puts the option's name
  // before "takes no value".
  return CLI::Validator(
      [](std::string& value) { return value == "true" ? std::string() : "takes no value"; }, "",
      "flag");
}

// Returns the word's position, or words.size() when it is absent. Callers pass values that the
// member transform has already matched exactly.
int IndexOf(const std::vector<std::string>& words, const std::string& word) {
  return static_cast<int>(std::find(words.begin(), words.end(), word) - words.begin());
}

// --- The texts. ------------------------------------------------------------------------------

// "9600, 19200, 38400, ...": the baud rates in the order the quick scan tries them.
std::string QuickRates() {
  // The quick plan holds several settings per baud rate. The set keeps only the first time each
  // BaudIndex appears, and the vector keeps that first-seen order.
  std::vector<std::string> rates;
  std::set<std::int32_t> seen;
  for (const LineSettings& s : QuickScanPlan().order) {
    if (seen.insert(s.BaudIndex).second)
      rates.push_back(std::to_string(BaudRateTable[s.BaudIndex]));
  }
  std::string out;
  for (const std::string& rate : rates) out += (out.empty() ? "" : ", ") + rate;
  return out;
}

// The counts and rates come from the live scan plans and tables, so this text follows them when
// they change.
std::string DetectDescription() {
  const ScanPlan quick = QuickScanPlan();
  const ScanPlan full = FullScanPlan();
  return "Sends a probe to the receiver at each of the " + std::to_string(kCombinationCount) +
         " line settings in turn until it answers, and prints the settings it answered at as "
         "BAUD DATA PARITY STOP, e.g. \"9600 8 None 1\". The quick scan (the default) tries the "
         "settings the port's receiver answered at last time first, then the common rates (" +
         QuickRates() + "), " + CountWord(quick.probes) +
         " probes each and only the wait the line needs; --full tries them in table order, " +
         CountWord(full.probes) +
         " probes each. The settings found are remembered for the port in remembered-settings "
         "beside the ports folder.";
}

// The footer of detect and set. `set` adds the sentence about confirming each receiver.
std::string SeveralPortsFooter(bool set) {
  return "Several ports (--port given more than once, a range, or --all) run all at once, each "
         "on its own, so the whole takes about as long as the slowest port. Standard output has "
         "one line per port, in port order, e.g. \"COM3: 9600 8 None 1\" or \"COM5: cannot "
         "open: ...\"; --json prints an array of the single-port objects; the exit status is the "
         "largest of the ports' own (" +
         PortOutcomeStatuses() + "), and Ctrl+C stops every run." +
         (set ? " With several ports, each receiver found is set and confirmed on its own." : "") +
         "\n\n" + ExitStatusSentence(true);
}

// How a listed Linux device is put on a COM n, with the ports folder as the port map names it.
std::string LinuxDevicesHelp() {
  using serial::PortConvention;
  // The example's mkdir folder and link path are built by the port map's own functions, so the
  // help names the same comN path the port map reads.
  const std::string usual = serial::UsualPortsFolder(PortConvention::Posix);
  return "On Linux those are ttyUSB*, ttyACM* and ttyS* with a UART, with their USB ids and names "
         "and their /dev/serial/by-id and by-path links.\n\n"
         "COM n is the device that the link comN in the ports folder points to (" +
         serial::PortsFolderWhere(PortConvention::Posix) +
         "). To put a listed device on COM 3, link it by its by-id name, which stays the same "
         "whichever USB socket it is in:\n"
         "  mkdir -p " +
         usual + "\n  ln -sf /dev/serial/by-id/usb-FTDI_... " +
         serial::PortEntryPath(usual, 3, PortConvention::Posix) +
         "\n"
         "or name it for one run instead: tavrel-cli detect --device /dev/ttyUSB0\n\n"
         "A file comN there holding rfc2217://HOST:PORT puts COM n on that network server, and "
         "COM n is /dev/ttyS{n-1} when there is neither.";
}

// The Linux text is used when --device exists; otherwise the Windows text is used.
std::string PortsDescription(bool deviceAllowed) {
  return "Lists COM " + std::to_string(kFirstCom) + " to COM " + std::to_string(kLastCom) +
         ": the device each one maps to, and whether it is there; then the serial devices "
         "present, the COM n each is on, and what they are.\n" +
         (deviceAllowed ? LinuxDevicesHelp()
                        : "On Windows COM n is the system's own port \\\\.\\COMn: a device listed "
                          "as COM3 is COM 3 here (tavrel-cli detect --port 3). Device Manager can "
                          "give a USB adapter another number (its port settings, Advanced).");
}

// --- The declaration. ------------------------------------------------------------------------

class Declaration {
 public:
  // Stores only the two pointers and the flag. Every callback captures line_ or o_ by value and
  // never `this`, so this object may be gone by the time parsing happens.
  Declaration(CommandLine* line, Options* into, bool deviceAllowed)
      : line_(line), o_(into), deviceAllowed_(deviceAllowed) {}

  // The program's failure message, formatter and callback all hold line_, so the CommandLine must
  // live as long as the App it owns.
  void Program() {
    line_->app = std::make_unique<CLI::App>(
        "Finds out which line settings (baud rate, data bits, parity, stop bits) the receiver on "
        "a serial port uses, and can switch the receiver to other settings and confirm.",
        kProgram);
    CLI::App* program = line_->app.get();
    // Every CLI11 error is turned into the single line that UsageErrorLine builds, and it can use
    // the values and intros maps.
    program->failure_message([line = line_](const CLI::App* app, const CLI::Error& e) {
      return UsageErrorLine(*app, e, *line);
    });
    // Set before the commands are added: they take their parent's formatter and help flag.
    program->formatter(std::make_shared<HelpFormatter>(line_));
    // With no arguments, set_help_flag removes CLI11's default help flag. Help() then adds the
    // project's own --help, which throws CallForHelp.
    program->set_help_flag();
    // A value such as /dev/ttyUSB0 or /tmp/trace is a value on Windows too, never an option.
    program->allow_windows_style_options(false);
    // At most one command may be given. Giving none is checked in the callback below, because
    // --version alone is also accepted.
    program->require_subcommand(0, 1);
    Help(program);
    Flag(program, "--version", "print the version", [o = o_] { o->command = Command::Version; });
    program->footer([] {
      return "'tavrel-cli COMMAND --help' (or 'tavrel-cli help COMMAND') describes a "
             "command.\n\n" +
             ExitStatusSentence(true);
    });

    RunCommand(program, Command::Detect,
               "find the receiver's settings and print them, e.g. \"9600 8 None 1\"");
    RunCommand(program, Command::Set,
               "find the receiver, switch it to the given settings, and confirm");
    Ports(program);
    HelpCommand(program);

    // The program's callback runs once the line has been parsed. A problem before the command is
    // reported first. Without a command and without --version, the refusal lists the command
    // words.
    program->callback([program, o = o_] {
      if (const std::string problem = ProgramLevelProblem(*program); !problem.empty()) {
        throw Refusal("", problem);
      }
      if (program->get_subcommands().empty() && o->command != Command::Version) {
        throw Refusal(
            "", "no command given (" + ListPhrase(CommandNames(*program)) + "; --help for more)");
      }
    });
  }

 private:
  // --help anywhere wins over all else on the line, bad values included: it is acted on as soon
  // as it is read, before any value is checked.
  static void Help(CLI::App* app) {
    // trigger_on_parse runs the callback as soon as the option is read. That is what lets --help
    // win over a bad value later on the line.
    Flag(app, "--help,-h", "show this text", [] { throw CLI::CallForHelp(); })->trigger_on_parse();
  }

  // An option without a value. Given twice, or given a value, it is refused.
  static CLI::Option* Flag(CLI::App* group, const std::string& names,
                           const std::string& description, std::function<void()> take) {
    // expected(0) means no value. The Throw policy refuses a second use, and NoValue refuses
    // "--flag=x".
    return group
        ->add_option(
            names,
            [take = std::move(take)](const CLI::results_t&) {
              take();
              return true;
            },
            description)
        ->expected(0)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->check(NoValue());
  }

  // An option with one value. The library takes its value as optional, so that an option word
  // after it is never taken for its value; a missing (or empty) value is refused here instead,
  // naming what it takes. Given twice it is refused, unless `repeatable`.
  CLI::Option* Value(CLI::App* group, const std::string& command, const std::string& names,
                     const std::string& metavar, const ValueSet& values,
                     std::optional<CLI::Validator> check, const std::string& description,
                     std::function<void(const std::string&)> take, bool repeatable = false) {
    // The first name in the list, e.g. "--quiet" from "--quiet,-q", is the one the refusals use.
    const std::string name = names.substr(0, names.find(','));
    CLI::Option* option = group->add_option(
        names,
        [command, name, phrase = values.phrase, take = std::move(take)](const CLI::results_t& r) {
          // A bare option gives an empty value, which is refused here. With TakeAll, each repeat
          // arrives as a separate value and is taken in the order given.
          for (const std::string& value : r) {
            if (value.empty()) throw Refusal(command, name + " needs a value (" + phrase + ")");
            take(value);
          }
          return true;
        },
        description);
    option->expected(0, 1)->type_name(metavar)->multi_option_policy(
        repeatable ? CLI::MultiOptionPolicy::TakeAll : CLI::MultiOptionPolicy::Throw);
    // It is added as a transform rather than a check so that a check such as OneOf can rewrite the
    // value before `take` sees it.
    if (check) option->transform(std::move(*check));
    // It is recorded so that the help and the completion can read this option's phrase and words.
    line_->values[option] = values;
    return option;
  }

  void RunCommand(CLI::App* program, Command kind, const std::string& summary) {
    // Detect and set share this declaration. Only set gets the New settings group and its own
    // intro.
    const std::string name = CommandName(kind);
    const bool set = kind == Command::Set;
    CLI::App* command = program->add_subcommand(name, summary);
    CLI::App* ports = command->add_option_group("Ports");
    PortChoice(ports, name);
    const ValueSet jobs = JobValues();
    Value(ports, name, "--jobs", "N", jobs, NumberOfRuns(jobs),
          "with several ports, at most N runs at once (" + jobs.phrase + "; default: all at once)",
          [o = o_](const std::string& v) { o->jobs = std::stoi(v); });
    if (set) NewSettings(command->add_option_group("New settings"), name);

    CLI::App* scan = command->add_option_group("Scan");
    const ScanPlan full = FullScanPlan();
    // Reads the first setting of the full plan to name its baud rate, so the plan's order must not
    // be empty.
    Flag(scan, "--full",
         "the full scan: every setting in table order (" +
             std::to_string(BaudRateTable[full.order.front().BaudIndex]) + " baud first), " +
             CountWord(full.probes) +
             " probes each; slower, and the one the windows run by default",
         [o = o_] { o->full = true; });
    Flag(scan, "--forget", "forget the settings remembered for this port before the scan",
         [o = o_] { o->forget = true; });

    CLI::App* output = command->add_option_group("Output");
    Json(output,
         "print one JSON object on standard output instead: outcome, settings, port, device and "
         "seconds taken (several ports: an array of them)");
    Flag(output, "--quiet,-q", "no progress on standard error (shown only on a terminal anyway)",
         [o = o_] { o->quiet = true; });
    Value(output, name, "--trace", "FILE",
          PathValues("a file to write the wire trace to", ValueCompletion::Files), std::nullopt,
          "write every byte sent and received, with its time and the line settings, to FILE (a "
          "text file; see man tavrel-cli)",
          [o = o_](const std::string& v) { o->trace = v; });
    Help(command);

    if (set) {
      line_->intros[command] =
          "Finds the receiver as detect does, sends it the new settings, switches the port to "
          "them and confirms that the receiver answers there. Prints the settings it now uses, "
          "e.g. \"19200 8 Even 1\".";
    } else {
      line_->intros[command] = DetectDescription();
    }
    command->footer([set] { return SeveralPortsFooter(set); });
    // The command's callback runs after all of its options are taken. Sorting makes comNumber the
    // lowest port asked for. With --device or --all the list is empty and comNumber is 0.
    command->callback([name, kind, set, o = o_] {
      o->command = kind;
      std::sort(o->comNumbers.begin(), o->comNumbers.end());
      o->comNumber = o->comNumbers.empty() ? 0 : o->comNumbers.front();
      // One trace file is one port's wire.
      if (o->manyPorts && !o->trace.empty()) {
        throw Refusal(name, "--trace follows one port: give a single --port or --device with it");
      }
      // One data bit count only: it may be left out.
      if (set && o->chosen.DataBitsIndex == kDataBitsCount) o->chosen.DataBitsIndex = 0;
    });
  }

  // Exactly one of --port, --device and --all says which ports run.
  void PortChoice(CLI::App* section, const std::string& command) {
    // require_option(1) counts options, not uses: "--port 3 --port 5" is one option and passes,
    // while "--port 3 --all" is refused.
    CLI::App* choice = section->add_option_group("Which ports");
    choice->require_option(1);
    const ValueSet ports = PortValues();
    Value(
        choice, command, "--port", "P", ports, PortOrRange(ports),
        "the port: " + kPortNames + " (" + kPortForms + "); given again, or as " + kPortRanges +
            ", it names several ports",
        [o = o_](const std::string& v) {
          int first = 0;
          int last = 0;
          // The return value is ignored because PortOrRange has already accepted the value. For
          // example, "3-5" adds 3, 4 and 5 and sets manyPorts. A second "--port 3" after "--port
          // 3" adds nothing but still sets manyPorts.
          ParsePortRange(v, &first, &last);
          // A range, or a second --port, asks for the ports as a set, even when it holds one.
          if (v.find('-') != std::string::npos || !o->comNumbers.empty()) o->manyPorts = true;
          for (int n = first; n <= last; ++n) {
            if (std::find(o->comNumbers.begin(), o->comNumbers.end(), n) == o->comNumbers.end()) {
              o->comNumbers.push_back(n);
            }
          }
        },
        true);
    // --device is only offered as a real option when the system allows it.
    if (deviceAllowed_) {
      Value(choice, command, "--device", "PATH",
            PathValues("a device path such as /dev/ttyUSB0", ValueCompletion::Devices),
            std::nullopt,
            "the serial device itself instead of a port, e.g. /dev/ttyUSB0 or "
            "/dev/serial/by-id/...",
            [o = o_](const std::string& v) { o->device = v; });
    } else {
      // Where the system has no device paths, --device is still known, to be refused by name,
      // with or without a value; the help does not show it (its group is empty).
      choice
          ->add_option(
              "--device",
              [command, phrase = ports.phrase](const CLI::results_t&) -> bool {
                // Throws on any use, with or without a value, so the refusal names --device.
                throw Refusal(command, "--device is not available on this system (use --port, " +
                                           phrase + ")");
              },
              "")
          ->expected(0, 1)
          ->group("");
    }
    // --all also sets manyPorts, so the one-trace rule and the several-port output apply to it.
    Flag(choice, "--all", "every port whose device is present (as 'tavrel-cli ports' shows)",
         [o = o_] {
           o->all = true;
           o->manyPorts = true;
         });
  }

  // Each option stores its word's position as a table index in `chosen`. Baud, parity and stop are
  // required, and data bits may be left out.
  void NewSettings(CLI::App* section, const std::string& command) {
    const ValueSet bauds = WordSet(WordsOf(BaudRateTable, kBaudCount));
    const ValueSet parities = ParityValues();
    const ValueSet stops = WordSet(WordsOf(StopBitsTable, kStopBitsCount));
    const ValueSet datas = WordSet(WordsOf(DataBitsTable, kDataBitsCount));
    Value(section, command, "--baud", "N", bauds, OneOf(bauds, "a baud rate the scan uses"),
          bauds.phrase,
          [o = o_, words = bauds.words](const std::string& v) {
            o->chosen.BaudIndex = IndexOf(words, v);
          })
        ->required();
    Value(section, command, "--parity", "P", parities, OneOf(parities, "a parity"),
          parities.phrase + " (any case)",
          [o = o_, words = parities.words](const std::string& v) {
            o->chosen.ParityIndex = IndexOf(words, v);
          })
        ->required();
    Value(section, command, "--stop", "N", stops, OneOf(stops, "a stop bit count"), stops.phrase,
          [o = o_, words = stops.words](const std::string& v) {
            o->chosen.StopBitsIndex = IndexOf(words, v);
          })
        ->required();
    // With a one-entry table the help says the value may be left out. Otherwise it names the first
    // word as the default.
    Value(section, command, "--data", "N", datas, OneOf(datas, "a data bit count"),
          datas.phrase + (datas.words.size() == 1 ? " (the only choice; may be left out)"
                                                  : " (default " + datas.words.front() + ")"),
          [o = o_, words = datas.words](const std::string& v) {
            o->chosen.DataBitsIndex = IndexOf(words, v);
          });
  }

  void Json(CLI::App* group, const std::string& description) {
    Flag(group, "--json", description, [o = o_] { o->json = true; });
  }

  // Ports takes no port options: only --json and --help.
  void Ports(CLI::App* program) {
    CLI::App* command = program->add_subcommand(
        CommandName(Command::Ports), "list COM " + std::to_string(kFirstCom) + " to COM " +
                                         std::to_string(kLastCom) +
                                         ", the device each maps to, and whether it is there");
    Json(command->add_option_group("Output"), "print one JSON object on standard output instead");
    Help(command);
    line_->intros[command] = PortsDescription(deviceAllowed_);
    command->footer([] { return ExitStatusSentence(false); });
    command->callback([o = o_] { o->command = Command::Ports; });
  }

  // "help [COMMAND]": the help of the program or of one command. Left out of the help's own list.
  void HelpCommand(CLI::App* program) {
    // Its group is set to empty before CommandNames runs on the next line. Otherwise "help" would
    // be listed among its own topics.
    CLI::App* help = program->add_subcommand("help", "describe the program or a command");
    help->group("");
    const ValueSet commands = WordSet(CommandNames(*program));
    CLI::Option* topic = help->add_option(
        "COMMAND",
        [o = o_](const CLI::results_t& r) {
          // The check below has already accepted the word, so CommandNamed finds a real command
          // here. Its Help fallback only applies to unknown words.
          o->helpFor = CommandNamed(r.front());
          return true;
        },
        "the command to describe");
    // Unlike OneOf, this member check has no ignore_case, so a topic must be written exactly.
    topic->check(CLI::Validator(
        [member = CLI::Validator(CLI::IsMember(commands.words)),
         phrase = commands.phrase](std::string& value) {
          if (member(value).empty()) return std::string();
          return "unknown command '" + value + "' (" + phrase + ")";
        },
        "", "command"));
    line_->values[topic] = commands;
    help->callback([o = o_] { o->command = Command::Help; });
  }

  CommandLine* line_;
  Options* o_;
  bool deviceAllowed_;
};

}  // namespace

// The CommandLine is returned while the Declaration is dropped. `into` must outlive the returned
// line, because the callbacks write through it.
std::unique_ptr<CommandLine> DeclareCommandLine(Options* into, bool deviceAllowed) {
  auto line = std::make_unique<CommandLine>();
  Declaration(line.get(), into, deviceAllowed).Program();
  return line;
}

std::vector<const CLI::App*> CommandsOf(const CLI::App& program) {
  // Option groups are unnamed subcommands, so keeping only the named ones gives the commands,
  // including the hidden "help".
  return program.get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); });
}

std::string CommandName(Command command) {
  for (const auto& [kind, word] : kCommandWords) {
    // Help and Version have no command word and fall through to the empty string.
    if (kind == command) return word;
  }
  return "";
}

Command CommandNamed(const std::string& name) {
  for (const auto& [kind, word] : kCommandWords) {
    if (name == word) return kind;
  }
  return Command::Help;
}

std::vector<std::string> CommandNames(const CLI::App& program) {
  std::vector<std::string> names;
  for (const CLI::App* command : CommandsOf(program)) {
    // Commands with an empty group, such as "help", are left out.
    if (!command->get_group().empty()) names.push_back(command->get_name());
  }
  return names;
}

std::vector<const CLI::App*> SectionsOf(const CLI::App& command) {
  return command.get_subcommands([](const CLI::App* sub) { return sub->get_name().empty(); });
}

std::vector<const CLI::Option*> OptionsOf(const CLI::App& command) {
  std::vector<const CLI::Option*> options;
  // The recursion lists a nested group such as "Which ports" before its enclosing section's own
  // options. Options with an empty group, such as --device on systems without it, and positional
  // options, such as help's COMMAND, are left out.
  for (const CLI::App* section : SectionsOf(command)) {
    const std::vector<const CLI::Option*> inner = OptionsOf(*section);
    options.insert(options.end(), inner.begin(), inner.end());
  }
  for (const CLI::Option* option : command.get_options()) {
    if (!option->get_group().empty() && option->nonpositional()) options.push_back(option);
  }
  return options;
}

std::string OptionNames(const CLI::Option& option) {
  std::string out;
  // Names are written without their dashes, so the dashes are put back here. The first name has no
  // leading comma.
  for (const std::string& name : option.get_lnames()) out += (out.empty() ? "--" : ", --") + name;
  for (const std::string& name : option.get_snames()) out += (out.empty() ? "-" : ", -") + name;
  return out;
}

std::string ListPhrase(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // For example, {"a","b","c"} gives "a, b or c". A single word stays as it is, and an empty
    // list gives "".
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += words[i];
  }
  return out;
}

}  // namespace tavrel::cli
