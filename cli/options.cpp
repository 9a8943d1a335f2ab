#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>

#include "serial/port_map.h"

namespace cli {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// "110, 300, ... or 38400" from a table, so that the texts follow the tables.
template <typename T>
std::string ListOf(const T* table, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += i + 1 == count ? " or " : ", ";
    out += std::to_string(table[i]);
  }
  return out;
}

std::string BaudList() { return ListOf(BaudRateTable, kBaudCount); }
std::string DataList() { return ListOf(DataBitsTable, kDataBitsCount); }
std::string StopList() { return ListOf(StopBitsTable, kStopBitsCount); }
std::string ParityList() {
  std::string out;
  for (int i = 0; i < kParityCount; ++i) {
    if (i > 0) out += i + 1 == kParityCount ? " or " : ", ";
    out += Lower(SettingTextTable[kParityTextBase + i]);
  }
  return out;
}

const char kPortValues[] = "COM1 to COM20; also 'COM 3', com3 or 3";
const char kPortRangeValues[] =
    "COM1 to COM20; also 'COM 3', com3 or 3; or a range such as 1-8 or COM1-COM8";

const char* CommandName(Command command) {
  switch (command) {
    case Command::Detect:
      return "detect";
    case Command::Set:
      return "set";
    case Command::Ports:
      return "ports";
    case Command::Help:
    case Command::Version:
      break;
  }
  return "";
}

// The options each command takes, in the order its error messages list them.
std::vector<std::string> OptionsOf(Command command, bool deviceAllowed) {
  std::vector<std::string> names;
  if (command == Command::Detect || command == Command::Set) {
    names.push_back("--port");
    if (deviceAllowed) names.push_back("--device");
    names.push_back("--all");
    names.push_back("--jobs");
  }
  if (command == Command::Set) {
    for (const char* name : {"--baud", "--data", "--parity", "--stop"}) names.push_back(name);
  }
  if (command == Command::Detect || command == Command::Set) {
    names.push_back("--full");
    names.push_back("--forget");
  }
  names.push_back("--json");
  if (command != Command::Ports) names.push_back("--quiet");
  if (command != Command::Ports) names.push_back("--trace");
  names.push_back("--help");
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// What an option given without a value holds: no word on a command line can be this.
const std::string kNoValue(1, '\0');

bool TakesValue(const std::string& name) {
  return name == "--port" || name == "--device" || name == "--baud" || name == "--data" ||
         name == "--parity" || name == "--stop" || name == "--jobs" || name == "--trace";
}

std::string AcceptedValues(const std::string& name) {
  if (name == "--port") return kPortValues;
  if (name == "--device") return "a device path such as /dev/ttyUSB0";
  if (name == "--baud") return BaudList();
  if (name == "--data") return DataList();
  if (name == "--parity") return ParityList();
  if (name == "--stop") return StopList();
  if (name == "--jobs") return "1 to " + std::to_string(kMaxJobs);
  if (name == "--trace") return "a file to write the wire trace to";
  return {};
}

class Parser {
 public:
  Parser(Command command, bool deviceAllowed) : command_(command), deviceAllowed_(deviceAllowed) {
    result_.options.command = command;
  }

  // Declares the command's options on its CLI11 subcommand. The library splits the words into
  // options and values ("--name value", "--name=value", -q); the checks and their messages are
  // made in Run (words it did not know first, then the options in the order given), because a
  // usage error is one line that names the option and the values it takes, which the library's
  // own errors do not.
  void Declare(CLI::App* app) const {
    app->set_help_flag();  // the help texts are our own
    app->allow_extras();   // unknown words are reported below, with the command's options
    for (const std::string& name : OptionsOf(command_, deviceAllowed_)) {
      std::string names = name;
      if (name == "--quiet") names += ",-q";
      if (name == "--help") names += ",-h";
      // Every occurrence is kept, so that a repeat can be refused by name; an option given
      // without its value gets kNoValue instead of taking the next option as one.
      app->add_option(names)
          ->expected(0, TakesValue(name) ? 1 : 0)
          ->default_str(kNoValue)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
  }

  ParseResult Run(const CLI::App& app) {
    const std::vector<std::string> known = OptionsOf(command_, deviceAllowed_);
    // --help anywhere wins over everything else on the line, as users expect of it.
    if (app.count("--help") > 0) {
      result_.options.command = Command::Help;
      result_.options.helpFor = command_;
      result_.ok = true;
      return result_;
    }
    const std::vector<std::string> extras = app.remaining();
    if (!extras.empty()) {
      const std::string& word = extras.front();
      if (word.rfind("--", 0) != 0) {
        return Fail("unexpected argument '" + word + "' (options: " + Joined(known) + ")");
      }
      const std::string name = word.substr(0, word.find('='));
      if (name == "--device" && command_ != Command::Ports) {
        return Fail("--device is not available on this system (use --port, " +
                    std::string(kPortValues) + ")");
      }
      return Fail("unknown option '" + name + "' (options: " + Joined(known) + ")");
    }
    std::map<const CLI::Option*, std::size_t> taken;  // occurrences of each option so far
    for (const CLI::Option* option : app.parse_order()) {
      const std::string name = option->get_name();
      const std::string& value = option->results().at(taken[option]++);
      if (TakesValue(name)) {
        if (value == kNoValue) return Fail(name + " needs a value (" + AcceptedValues(name) + ")");
      } else if (value != kNoValue) {
        return Fail(name + " takes no value");
      }
      // --port may name more ports each time it is given; every other option is given once.
      if (!seen_.insert(name) && name != "--port") return Fail(name + " is given twice");
      if (!Take(name, value)) return result_;
    }
    return Finish();
  }

 private:
  // A small set of the option names seen so far.
  struct Seen {
    std::vector<std::string> names;
    bool insert(const std::string& name) {
      if (std::find(names.begin(), names.end(), name) != names.end()) return false;
      names.push_back(name);
      return true;
    }
    bool contains(const std::string& name) const {
      return std::find(names.begin(), names.end(), name) != names.end();
    }
  };

  ParseResult Fail(const std::string& message) {
    result_.ok = false;
    result_.error = std::string("tavrel-cli ") + CommandName(command_) + ": " + message;
    return result_;
  }

  bool BadValue(const std::string& name, const std::string& value, const std::string& what) {
    Fail(name + " '" + value + "': " + what + " (" + AcceptedValues(name) + ")");
    return false;
  }

  bool Take(const std::string& name, const std::string& value) {
    Options& o = result_.options;
    if (name == "--json") {
      o.json = true;
    } else if (name == "--quiet") {
      o.quiet = true;
    } else if (name == "--full") {
      o.full = true;
    } else if (name == "--forget") {
      o.forget = true;
    } else if (name == "--port") {
      int first = 0;
      int last = 0;
      if (!ParsePortRange(value, &first, &last)) {
        if (value.find('-') == std::string::npos) return BadValue(name, value, "not a port");
        const std::size_t dash = value.find('-');
        const int from = ParsePortText(value.substr(0, dash));
        const int to = ParsePortText(value.substr(dash + 1));
        Fail(name + " '" + value + "': " +
             (from != 0 && to != 0 ? "a range runs from the lower port to the higher"
                                   : "not a port or a range of ports") +
             " (" + kPortRangeValues + ")");
        return false;
      }
      // A range, or a second --port, asks for the ports as a set, even when it holds one.
      if (value.find('-') != std::string::npos || !o.comNumbers.empty()) o.manyPorts = true;
      for (int n = first; n <= last; ++n) {
        if (std::find(o.comNumbers.begin(), o.comNumbers.end(), n) == o.comNumbers.end()) {
          o.comNumbers.push_back(n);
        }
      }
    } else if (name == "--all") {
      o.all = true;
      o.manyPorts = true;
    } else if (name == "--jobs") {
      const int jobs =
          AllDigits(value) && value[0] != '0' && value.size() <= 2 ? std::stoi(value) : 0;
      if (jobs < 1 || jobs > kMaxJobs) return BadValue(name, value, "not a number of runs");
      o.jobs = jobs;
    } else if (name == "--trace") {
      if (value.empty()) return BadValue(name, value, "empty");
      o.trace = value;
    } else if (name == "--device") {
      if (value.empty()) return BadValue(name, value, "empty");
      o.device = value;
    } else if (name == "--baud") {
      o.chosen.BaudIndex = ParseBaud(value);
      if (o.chosen.BaudIndex < 0) return BadValue(name, value, "not a baud rate the scan uses");
    } else if (name == "--data") {
      o.chosen.DataBitsIndex = ParseDataBits(value);
      if (o.chosen.DataBitsIndex < 0) return BadValue(name, value, "not a data bit count");
    } else if (name == "--parity") {
      o.chosen.ParityIndex = ParseParity(value);
      if (o.chosen.ParityIndex < 0) return BadValue(name, value, "not a parity");
    } else if (name == "--stop") {
      o.chosen.StopBitsIndex = ParseStopBits(value);
      if (o.chosen.StopBitsIndex < 0) return BadValue(name, value, "not a stop bit count");
    }
    return true;
  }

  ParseResult Finish() {
    Options& o = result_.options;
    if (command_ == Command::Detect || command_ == Command::Set) {
      const bool port = seen_.contains("--port");
      const bool device = seen_.contains("--device");
      const bool all = seen_.contains("--all");
      if (port && device) return Fail("give --port or --device, not both");
      if (all && (port || device)) {
        return Fail(std::string("give ") + (port ? "--port" : "--device") + " or --all, not both");
      }
      if (!port && !device && !all) {
        return Fail(deviceAllowed_ ? "--port or --device is required (--port COM1 to COM20, or "
                                     "--device PATH)"
                                   : "--port is required (" + std::string(kPortValues) + ")");
      }
      std::sort(o.comNumbers.begin(), o.comNumbers.end());
      o.comNumber = o.comNumbers.empty() ? 0 : o.comNumbers.front();
      // One trace file is one port's wire.
      if (o.manyPorts && seen_.contains("--trace")) {
        return Fail("--trace follows one port: give a single --port or --device with it");
      }
    }
    if (command_ == Command::Set) {
      for (const char* name : {"--baud", "--parity", "--stop"}) {
        if (!seen_.contains(name)) {
          return Fail(std::string(name) + " is required (" + AcceptedValues(name) + ")");
        }
      }
      // One data bit count only: it may be left out.
      if (!seen_.contains("--data")) o.chosen.DataBitsIndex = 0;
    } else {
      o.chosen = kNothingFound;
    }
    result_.ok = true;
    return result_;
  }

  Command command_;
  bool deviceAllowed_;
  ParseResult result_;
  Seen seen_;
};

// How a listed Linux device is put on a COM n, with the ports folder as the port map names it.
std::string LinuxDevicesHelp() {
  using serial_platform::PortConvention;
  const std::string usual = serial_platform::UsualPortsFolder(PortConvention::Posix);
  return "On Linux those are ttyUSB*, ttyACM* and ttyS* with a UART, with their USB ids\n"
         "and names and their /dev/serial/by-id and by-path links.\n"
         "\n"
         "COM n is the device that the link comN in the ports folder points to\n"
         "(" +
         serial_platform::PortsFolderWhere(PortConvention::Posix) +
         "). To put a\n"
         "listed device on COM 3, link it by its by-id name, which stays the same\n"
         "whichever USB socket it is in:\n"
         "  mkdir -p " +
         usual + "\n  ln -sf /dev/serial/by-id/usb-FTDI_... " +
         serial_platform::PortEntryPath(usual, 3, PortConvention::Posix) +
         "\n"
         "or name it for one run instead: tavrel-cli detect --device /dev/ttyUSB0\n"
         "A file comN there holding rfc2217://HOST:PORT puts COM n on that network\n"
         "server, and COM n is /dev/ttyS{n-1} when there is neither.\n";
}

}  // namespace

int ParsePortText(const std::string& text) {
  std::string t = Lower(text);
  if (t.rfind("com", 0) == 0) {
    t.erase(0, 3);
    if (!t.empty() && t[0] == ' ') t.erase(0, 1);
  }
  if (!AllDigits(t) || t[0] == '0' || t.size() > 2) return 0;
  const int n = std::stoi(t);
  return n >= kFirstCom && n <= kLastCom ? n : 0;
}

bool ParsePortRange(const std::string& text, int* first, int* last) {
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) {
    *first = *last = ParsePortText(text);
    return *first != 0;
  }
  const int from = ParsePortText(text.substr(0, dash));
  const int to = ParsePortText(text.substr(dash + 1));
  if (from == 0 || to == 0 || from > to) return false;
  *first = from;
  *last = to;
  return true;
}

int ParseBaud(const std::string& text) {
  if (!AllDigits(text) || text[0] == '0' || text.size() > 6) return -1;
  const int value = std::stoi(text);
  for (int i = 0; i < kBaudCount; ++i) {
    if (BaudRateTable[i] == value) return i;
  }
  return -1;
}

int ParseParity(const std::string& text) {
  const std::string t = Lower(text);
  for (int i = 0; i < kParityCount; ++i) {
    if (t == Lower(SettingTextTable[kParityTextBase + i])) return i;
  }
  return -1;
}

int ParseStopBits(const std::string& text) {
  for (int i = 0; i < kStopBitsCount; ++i) {
    if (text == std::to_string(StopBitsTable[i])) return i;
  }
  return -1;
}

int ParseDataBits(const std::string& text) {
  for (int i = 0; i < kDataBitsCount; ++i) {
    if (text == std::to_string(DataBitsTable[i])) return i;
  }
  return -1;
}

ParseResult ParseCommandLine(const std::vector<std::string>& args, bool deviceAllowed) {
  ParseResult result;
  if (args.empty()) {
    result.error = "tavrel-cli: no command given (detect, set or ports; --help for more)";
    return result;
  }
  CLI::App app("", "tavrel-cli");
  app.set_help_flag();
  app.allow_extras();  // words before the command are reported below
  app.require_subcommand(0, 1);
  app.add_flag("--help,-h");
  app.add_flag("--version");
  CLI::App* help = app.add_subcommand("help");
  help->set_help_flag();
  help->allow_extras();  // the topic
  Parser detect(Command::Detect, deviceAllowed);
  Parser set(Command::Set, deviceAllowed);
  Parser ports(Command::Ports, deviceAllowed);
  const std::pair<CLI::App*, Parser*> commands[] = {{app.add_subcommand("detect"), &detect},
                                                    {app.add_subcommand("set"), &set},
                                                    {app.add_subcommand("ports"), &ports}};
  for (const auto& [sub, parser] : commands) parser->Declare(sub);

  // The library takes the words last first.
  std::vector<std::string> words(args.rbegin(), args.rend());
  try {
    app.parse(words);
  } catch (const CLI::ParseError& e) {
    result.error = std::string("tavrel-cli: ") + e.what();
    return result;
  }

  // --help first asks for the overview whatever follows; elsewhere, a word that is no command
  // is named first, so that "frob --help" says frob is unknown rather than showing the help.
  const bool helpFirst = args.front() == "--help" || args.front() == "-h";
  if (const std::vector<std::string> before = app.remaining(); !before.empty() && !helpFirst) {
    const std::string& first = before.front();
    result.error = first.rfind("-", 0) == 0
                       ? "tavrel-cli: '" + first + "' before a command (detect, set or ports first)"
                       : "tavrel-cli: unknown command '" + first + "' (detect, set or ports)";
    return result;
  }
  if (app.count("--help") > 0) {
    result.options.command = Command::Help;
    result.ok = true;
    return result;
  }
  if (app.count("--version") > 0) {
    result.options.command = Command::Version;
    result.ok = app.count("--version") == 1 && app.get_subcommands().empty();
    if (!result.ok) result.error = "tavrel-cli: --version takes nothing after it";
    return result;
  }
  if (help->parsed()) {
    result.options.command = Command::Help;
    const std::vector<std::string> topics = help->remaining();
    if (!topics.empty()) {
      const std::string& topic = topics.front();
      if (topic == "detect") result.options.helpFor = Command::Detect;
      if (topic == "set") result.options.helpFor = Command::Set;
      if (topic == "ports") result.options.helpFor = Command::Ports;
      if (result.options.helpFor == Command::Help || topics.size() > 1) {
        result.error = "tavrel-cli help: unknown command '" + topic + "' (detect, set or ports)";
        return result;
      }
    }
    result.ok = true;
    return result;
  }
  for (const auto& [sub, parser] : commands) {
    if (sub->parsed()) return parser->Run(*sub);
  }
  result.error = "tavrel-cli: no command given (detect, set or ports; --help for more)";
  return result;
}

std::string HelpText(Command command, bool deviceAllowed) {
  const std::string portLines =
      "  --port P        the port: COM1 to COM20 (also 'COM 3', com3 or 3); given again, or as\n"
      "                  a range such as 1-8 or COM1-COM8, it names several ports\n"
      "  --all           every port whose device is present (as 'tavrel-cli ports' shows)\n"
      "  --jobs N        with several ports, at most N runs at once (default: all at once)\n" +
      std::string(deviceAllowed
                      ? "  --device PATH   the serial device itself instead of a port, e.g.\n"
                        "                  /dev/ttyUSB0 or /dev/serial/by-id/...\n"
                      : "");
  const std::string where =
      deviceAllowed ? "(--port P... | --all | --device PATH)" : "(--port P... | --all)";
  const std::string many =
      "\n"
      "Several ports (--port given more than once, a range, or --all) run all at once, each on\n"
      "its own, so the whole takes about as long as the slowest port. Standard output has one\n"
      "line per port, in port order, e.g. \"COM3: 9600 8 None 1\" or \"COM5: cannot open: ...\";\n"
      "--json prints an array of the single-port objects; the exit status is the largest of\n"
      "the ports' own (0, 1, 3, 4), and Ctrl+C stops every run.\n";
  const std::string scans =
      "  --full          the full scan: every setting in table order (110 baud first), five\n"
      "                  probes each; slower, and the one the windows run by default\n"
      "  --forget        forget the settings remembered for this port before the scan\n";
  const std::string common =
      "  --json          print one JSON object on standard output instead: outcome, settings,\n"
      "                  port, device and seconds taken (several ports: an array of them)\n"
      "  --quiet, -q     no progress on standard error (shown only on a terminal anyway)\n"
      "  --trace FILE    write every byte sent and received, with its time and the line\n"
      "                  settings, to FILE (a text file; see man tavrel-cli)\n"
      "  --help, -h      show this text\n";
  const std::string exits =
      "\nExit status: 0 success; 1 the receiver did not answer (or not at the new settings);\n"
      "2 bad command line (also a --trace FILE that cannot be written, found before anything\n"
      "is sent); 3 the port cannot be opened; 4 the port was lost during the run, or stopped\n"
      "sending; 5 standard output, or the --trace FILE during the run, cannot be written;\n"
      "130 interrupted by Ctrl+C (the port is closed, nothing more is sent).\n";
  switch (command) {
    case Command::Detect:
      return "Usage: tavrel-cli detect " + where +
             " [--full] [--forget] [--jobs N] [--json] [--quiet]\n"
             "                      [--trace FILE]\n"
             "\n"
             "Sends a probe to the receiver at each of the " +
             std::to_string(kCombinationCount) +
             " line settings in turn until it\n"
             "answers, and prints the settings it answered at as BAUD DATA PARITY STOP, e.g.\n"
             "\"9600 8 None 1\". The quick scan (the default) tries the settings the port's\n"
             "receiver answered at last time first, then the common rates (9600, 19200, 38400,\n"
             "4800, 2400, 1200, 600, 300, 110), two probes each and only the wait the line\n"
             "needs; --full tries them in table order, five probes each. The settings found are\n"
             "remembered for the port in remembered-settings beside the ports folder.\n"
             "\n" +
             portLines + scans + common + many + exits;
    case Command::Set:
      return "Usage: tavrel-cli set " + where +
             " --baud N --parity P --stop N [--data 8]\n"
             "                      [--full] [--forget] [--jobs N] [--json] [--quiet]\n"
             "                      [--trace FILE]\n"
             "\n"
             "Finds the receiver as detect does, sends it the new settings, switches the port to\n"
             "them and confirms that the receiver answers there. Prints the settings it now\n"
             "uses, e.g. \"19200 8 Even 1\".\n"
             "\n" +
             portLines + "  --baud N        " + BaudList() + "\n  --parity P      " + ParityList() +
             " (any case)\n  --stop N        " + StopList() + "\n  --data N        " + DataList() +
             " (the only choice; may be left out)\n" + scans + common + many +
             "With several ports, each receiver found is set and confirmed on its own.\n" + exits;
    case Command::Ports:
      return std::string(
                 "Usage: tavrel-cli ports [--json]\n"
                 "\n"
                 "Lists COM 1 to COM 20: the device each one maps to, and whether it is there;\n"
                 "then the serial devices present, the COM n each is on, and what they are.\n") +
             (deviceAllowed
                  ? LinuxDevicesHelp()
                  : "On Windows COM n is the system's own port \\\\.\\COMn: a device listed as\n"
                    "COM3 is COM 3 here (tavrel-cli detect --port 3). Device Manager can give a\n"
                    "USB adapter another number (its port settings, Advanced).\n") +
             "\n"
             "  --json          print one JSON object on standard output instead\n"
             "  --help, -h      show this text\n"
             "\nExit status: 0; 2 bad command line; 5 standard output cannot be written.\n";
    case Command::Help:
    case Command::Version:
      break;
  }
  return "Usage: tavrel-cli COMMAND [OPTIONS]\n"
         "\n"
         "Finds out which line settings (baud rate, data bits, parity, stop bits) the receiver\n"
         "on a serial port uses, and can switch the receiver to other settings and confirm.\n"
         "\n"
         "Commands:\n"
         "  detect    find the receiver's settings and print them, e.g. \"9600 8 None 1\"\n"
         "  set       find the receiver, switch it to the given settings, and confirm\n"
         "  ports     list COM 1 to COM 20, the device each maps to, and whether it is there\n"
         "\n"
         "'tavrel-cli COMMAND --help' (or 'tavrel-cli help COMMAND') describes a command.\n"
         "'tavrel-cli --version' prints the version.\n" +
         exits;
}

}  // namespace cli
