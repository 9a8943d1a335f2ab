/*
 * Builds the tavrel-sim command line with CLI11 and turns one parse into a ParsedArgs. Declaration
 * registers every option against a ProgramArgs, each with a check that refuses bad text and a
 * callback that stores the value given last. HelpFormatter lays out the help from that same
 * declaration. ParseProgramArgs runs the parse, and RefusalLine reduces any CLI11 error to one
 * line, reading the option table and what was parsed to name the option at fault. The ProgramArgs
 * handed to Declaration must outlive the parse, since every callback writes through a pointer to
 * it.
 */
#include "sim/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "serial/port_map.h"

namespace tavrel::sim {

namespace {

// The exit statuses and when each is given: the program returns them, the help says them.
struct ExitMeaning {
  int status;
  const char* when;
};
constexpr ExitMeaning kExitTable[] = {
    {kExitEnded, "when ended"},
    {kExitFailure, "when the pseudo-terminal or the link cannot be made"},
    {kExitUsage, "for bad options or unusable settings"},
};

// Joins the table into one sentence. The first entry gets no comma because the text still ends in
// the space of "Exit status: ". With statuses 0, 1 and 2 this gives "Exit status: 0 when ended, 1
// when the pseudo-terminal or the link cannot be made, 2 for bad options or unusable settings."
std::string ExitSentence() {
  std::string out = "Exit status: ";
  for (const ExitMeaning& e : kExitTable) {
    out += (out.back() == ' ' ? "" : ", ") + std::to_string(e.status) + " " + e.when;
  }
  return out + ".";
}

// A whole number in decimal (leading zeros and all), as strtol reads it.
bool DecimalIn(const std::string& text, long min, long max, long* out) {
  // strtol on an empty string reads nothing and leaves end on the terminator, so without this
  // check "" would pass as 0.
  if (text.empty()) return false;
  char* end = nullptr;
  // errno is cleared first so that an ERANGE seen below comes from this number being beyond long,
  // not from an earlier call.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Refuses trailing text ("12x" stops at 'x'), overflow and anything outside [min, max]. strtol
  // itself still skips leading spaces and takes a sign, so " +7" reads as 7. *out is written only
  // on success.
  if (errno != 0 || *end != '\0' || value < min || value > max) return false;
  *out = value;
  return true;
}

// A CLI11 check returns an empty string to accept and any other string as the refusal. Here that
// is the value quoted before the given words, e.g. "'fast' is not a baud rate".
CLI::Validator Decimal(long min, long max, const std::string& refusal) {
  return CLI::Validator(
      [=](std::string& value) {
        long unused = 0;
        return DecimalIn(value, min, max, &unused) ? std::string() : "'" + value + "' " + refusal;
      },
      "", "decimal");
}

// Accepts a finite number of seconds above 0 and at most 365 days (31,536,000 s). isfinite refuses
// the "inf" and "nan" that strtod reads. *seconds is written even when the text is refused.
bool PositiveSeconds(const std::string& text, double* seconds) {
  char* end = nullptr;
  *seconds = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && std::isfinite(*seconds) && *seconds > 0 &&
         *seconds <= 86400.0 * 365;
}

CLI::Validator NonEmpty(const std::string& refusal) {
  return CLI::Validator(
      [refusal](std::string& value) { return value.empty() ? refusal : std::string(); }, "",
      "non-empty");
}

// A flag given as "--flood" holds "true"; "--flood=yes" holds what it was given.
CLI::Validator NoValue() {
  // Only the bare flag passes, so "--flood=yes" or "--flood=1" is refused with "takes no value"
  // instead of being read as a boolean.
  return CLI::Validator(
      [](std::string& value) { return value == "true" ? std::string() : "takes no value"; }, "",
      "flag");
}

std::string Lower(std::string text) {
  // Each char goes through unsigned char before tolower, since a negative char value lies outside
  // tolower's domain.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The text broken at spaces into lines of at most 90 columns.
std::string Wrapped(const std::string& text) {
  // Wraps greedily. A word starts a new line when the line, a space and the word would pass 90
  // columns: an 85-column line and a 6-letter word make 92 and break. A word longer than 90 still
  // gets a line of its own. Reading with >> also drops any newline already in the text.
  std::string out;
  std::string line;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    if (!line.empty() && line.size() + 1 + word.size() > 90) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line;
}

// The help: usage, what the program does, each group of options, and when it ends.
class HelpFormatter : public CLI::Formatter {
 public:
  // Option names take a 22-character column before their descriptions.
  HelpFormatter() { column_width(22); }

  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    // Builds the whole help in one order: the usage line, the wrapped description, the option
    // groups, then the wrapped footer.
    return make_usage(app, name) + "\n" + make_description(app) + "\n" + make_groups(app, mode) +
           "\n" + make_footer(app);
  }
  // The groups are set apart by make_groups' blank line alone.
  std::string make_group(std::string group, bool positional,
                         std::vector<const CLI::Option*> options) const override {
    std::string out = group + ":\n";
    for (const CLI::Option* option : options) out += make_option(option, positional);
    return out;
  }
  std::string make_description(const CLI::App* app) const override {
    return Wrapped(app->get_description()) + "\n";
  }
  std::string make_footer(const CLI::App* app) const override {
    return Wrapped(app->get_footer()) + "\n";
  }
  std::string make_usage(const CLI::App* app, std::string) const override {
    return "Usage: " + app->get_name() + " [OPTIONS]\n";
  }
  // Long names come first, then short ones, so the help option reads "--help, -h".
  std::string make_option_name(const CLI::Option* option, bool) const override {
    std::string out;
    for (const std::string& n : option->get_lnames()) out += (out.empty() ? "--" : ", --") + n;
    for (const std::string& n : option->get_snames()) out += (out.empty() ? "-" : ", -") + n;
    return out;
  }
  std::string make_option_opts(const CLI::Option* option) const override {
    // Only options that take a value show their type name, e.g. " N" or " FILE|-"; a flag shows
    // nothing after its name.
    return option->get_expected_max() > 0 ? " " + option->get_type_name() : "";
  }
  std::string make_option_desc(const CLI::Option* option) const override {
    std::string out = option->get_description();
    // Each option this one needs is named on a line of its own, so --config-dir's entry ends by
    // saying it goes only with --com.
    for (const CLI::Option* needed : option->get_needs()) {
      out += "\n(only with " + needed->get_name() + ")";
    }
    return out;
  }
};

// Declares every option of the program against one ProgramArgs. The callbacks capture the pointer
// a_, so that ProgramArgs must outlive the CLI::App that Program returns.
class Declaration {
 public:
  explicit Declaration(ProgramArgs* into) : a_(into) {}

  std::unique_ptr<CLI::App> Program() {
    auto app = std::make_unique<CLI::App>(
        "Simulates the receiver at the far end of a serial line on a pseudo-terminal. It answers "
        "each probe packet that arrives at its own line settings, and switches its settings when "
        "a port configuration packet arrives. The line between the PC and the receiver is "
        "modelled bit by bit in real time, so a PC at other settings gets what a real "
        "mismatched line gives. Over a pseudo-terminal only the PC's baud rate and stop bits "
        "can be seen; its parity and data bits are taken to be the receiver's own.",
        "tavrel-sim");
    app->formatter(std::make_shared<HelpFormatter>());
    // A value given again replaces the one before.
    app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    Settings(app.get(), "Settings of the receiver at start");
    Where(app.get(), "Where the PC finds it");
    Faults(app.get(), "Faults");
    app->add_option(
           "--log",
           [a = a_](const CLI::results_t& r) {
             // r.back() is the last value given, so "--log a --log b" logs to b.
             a->logPath = r.back();
             return true;
           },
           "write every event (frames, replies, switches, garbled bytes) with\nits time to FILE, "
           "or to standard error with -")
        ->type_name("FILE|-")
        ->check(NonEmpty("needs a file name or -"))
        ->group("Other");
    // The help flag joins --log in the "Other" group.
    app->set_help_flag("--help,-h", "show this text")->group("Other");
    app->footer("It runs until interrupted (Ctrl+C, SIGTERM). " + ExitSentence());
    return app;
  }

 private:
  CLI::Option* Flag(CLI::App* app, const std::string& name, const std::string& description,
                    bool* into, const std::string& group) {
    // A bare flag writes straight into *into, and NoValue refuses a value after '='.
    return app->add_flag(name, *into, description)->check(NoValue())->group(group);
  }

  CLI::Option* Number(CLI::App* app, const std::string& name, const std::string& metavar, long min,
                      long max, const std::string& refusal, const std::string& description,
                      std::int32_t* into, const std::string& group) {
    return app
        ->add_option(
            name,
            [into, min, max](const CLI::results_t& r) {
              // The check has already accepted this text, so DecimalIn succeeds here and its
              // result is not needed. The value fits std::int32_t, since each max passed is at
              // most 100000000.
              long value = 0;
              DecimalIn(r.back(), min, max, &value);
              *into = static_cast<std::int32_t>(value);
              return true;
            },
            description)
        ->type_name(metavar)
        ->check(Decimal(min, max, refusal))
        ->group(group);
  }

  void Settings(CLI::App* app, const std::string& group) {
    // The help's defaults are read from a default LineSettings, so they cannot disagree with it.
    const LineSettings defaults;
    // "9600 None 8 1": the simulator's own name for the parity.
    std::istringstream named(ToString(defaults));
    std::string baudWord;
    std::string parityWord;
    // Only the first two words are taken: the baud rate and the parity name, which is lowercased
    // for the help.
    named >> baudWord >> parityWord;
    // s refers into *a_, which outlives the App, so the --parity callback may capture it by
    // reference.
    LineSettings& s = a_->options.settings;
    Number(app, "--baud", "N", 1, 100000000, "is not a baud rate",
           "baud rate: 110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400 or\nanother standard "
           "rate (default " +
               std::to_string(defaults.baudRate) + ")",
           &s.baudRate, group);
    // The callback stores through ParseParity, and the check refuses any text ParseParity does not
    // take.
    app->add_option(
           "--parity", [&s](const CLI::results_t& r) { return ParseParity(r.back(), &s.parity); },
           "none, odd, even, mark or space (default " + Lower(parityWord) + ")")
        ->type_name("P")
        ->check(CLI::Validator(
            [](std::string& value) {
              Parity unused;
              return ParseParity(value, &unused)
                         ? std::string()
                         : "'" + value + "' is not none, odd, even, mark or space";
            },
            "", "parity"))
        ->group(group);
    Number(app, "--data", "N", 0, 100, "is not a number",
           "data bits, 5 to 8 (default " + std::to_string(defaults.dataBits) + ")", &s.dataBits,
           group);
    Number(app, "--stop", "N", 0, 100, "is not a number",
           "stop bits, 1 or 2 (default " + std::to_string(defaults.stopBits) + ")", &s.stopBits,
           group);
  }

  void Where(CLI::App* app, const std::string& group) {
    // com is kept so that --config-dir below can require it.
    CLI::Option* com = app->add_option(
                              "--com",
                              [a = a_](const CLI::results_t& r) {
                                long value = 0;
                                // Decimal(1, 255) has already checked the text, so value is 1 to
                                // 255 here.
                                DecimalIn(r.back(), 1, 255, &value);
                                a->com = static_cast<int>(value);
                                return true;
                              },
                              "offer it as COM N: makes the link " +
                                  serial::PortsFolderUnder("DIR", serial::PortConvention::Posix) +
                                  "/comN to the\npseudo-terminal (removed again at exit)")
                           ->type_name("N")
                           ->check(Decimal(1, 255, "is not a port number from 1 to 255"))
                           ->group(group);
    // Given without --com, this option fails the parse with a RequiresError, which RefusalLine
    // words as "--config-dir is only used with --com".
    app->add_option(
           "--config-dir",
           [a = a_](const CLI::results_t& r) {
             a->configDir = r.back();
             return true;
           },
           "the configuration folder the tool runs with (its XDG_CONFIG_HOME;\ndefault "
           "$XDG_CONFIG_HOME, else ~/.config)")
        ->type_name("DIR")
        ->check(NonEmpty("needs a folder"))
        ->needs(com)
        ->group(group);
    Flag(app, "--print-path",
         "print the pseudo-terminal's path on standard output (also the\ndefault when --com is "
         "not given)",
         &a_->printPath, group);
  }

  void Faults(CLI::App* app, const std::string& group) {
    // At most one way of answering a probe.
    std::vector<CLI::Option*> replies;
    // Each tuple holds a reply flag, the ReplyFault it stores and its help line. All four flags
    // store into the same faults.reply.
    for (const auto& [name, fault, description] :
         {std::tuple{"--silent", ReplyFault::Silent, "never answer a probe"},
          std::tuple{"--wrong-id", ReplyFault::WrongId, "answer with ID 0x46 instead of 0x45"},
          std::tuple{"--short-reply", ReplyFault::ShortBody, "answer with a 9-byte body"},
          std::tuple{"--long-reply", ReplyFault::LongBody, "answer with an 11-byte body"}}) {
      replies.push_back(
          app->add_flag_callback(
                 name, [a = a_, f = fault] { a->options.faults.reply = f; }, description)
              ->check(NoValue())
              ->group(group));
    }
    // Every reply flag excludes each of the others, 4 × 3 = 12 excludes in all, so any two of them
    // given together fail with an ExcludesError.
    for (CLI::Option* reply : replies) {
      for (CLI::Option* other : replies) {
        if (other != reply) reply->excludes(other);
      }
    }
    Flag(app, "--flood", "send noise without pause and answer nothing", &a_->options.faults.flood,
         group);
    Flag(app, "--ignore-config", "take configuration packets but keep the old settings",
         &a_->options.faults.ignoreConfig, group);
    app->add_option(
           "--hang-up-after",
           [a = a_](const CLI::results_t& r) {
             double seconds = 0;
             PositiveSeconds(r.back(), &seconds);
             // Seconds become whole milliseconds, rounded, and at least 1. 1.5 gives 1500 ms;
             // 0.0004 gives llround(0.4) = 0 and so 1 ms, which keeps hangUpAfter above the 0 that
             // means no hang-up.
             a->options.faults.hangUpAfter =
                 std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
             return true;
           },
           "hang up (close the line) S seconds after start, then exit")
        ->type_name("S")
        ->check(CLI::Validator(
            [](std::string& value) {
              double unused = 0;
              return PositiveSeconds(value, &unused)
                         ? std::string()
                         : "'" + value + "' is not a positive number of seconds";
            },
            "", "seconds"))
        ->group(group);
    Flag(app, "--drop-errored",
         "the receiver drops bytes with parity or framing errors\n(by default it keeps them, as "
         "most UARTs do)",
         &a_->options.dropErroredBytes, group);
  }

  // The ProgramArgs every callback writes into; Declaration does not own it.
  ProgramArgs* a_;
};

// The options in the order declared that are `option` and those it excludes.
std::vector<std::string> ExclusiveWith(const CLI::App& app, const CLI::Option& option) {
  // Walking the app's options instead of the exclude set keeps the order of declaration, e.g.
  // "--silent, --wrong-id, --short-reply, --long-reply", whichever of them was given.
  std::vector<std::string> names;
  const auto& excluded = option.get_excludes();
  for (const CLI::Option* o : app.get_options()) {
    const bool exclusive =
        std::any_of(excluded.begin(), excluded.end(), [o](const CLI::Option* e) { return e == o; });
    if (o == &option || exclusive) names.push_back(o->get_name());
  }
  return names;
}

// One line for a refusal, from the declaration and what the parse took. A word the program does
// not know comes first: what else is wrong likely follows from it.
std::string RefusalLine(const CLI::App& app, const CLI::Error& error) {
  // Words the parse left unused are refused before anything else.
  if (const std::vector<std::string> words = app.remaining(); !words.empty()) {
    return "unknown option '" + words.front() + "'";
  }
  const std::string what = error.what();
  for (const CLI::Option* option : app.get_options()) {
    // named: the error's message begins with this option's name and ": ".
    const bool named = what.rfind(option->get_name() + ": ", 0) == 0;
    // A mismatch for the option the message names, e.g. "--baud" with no value after it, becomes
    // "--baud needs a value".
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && named) {
      return option->get_name() + " needs a value";
    }
    // For an exclusion, the first option in declaration order that was given and excludes others
    // names the whole set, e.g. "choose at most one of --silent, --wrong-id, --short-reply,
    // --long-reply".
    if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr && option->count() > 0 &&
        !option->get_excludes().empty()) {
      std::string list;
      for (const std::string& name : ExclusiveWith(app, *option)) {
        list += (list.empty() ? "" : ", ") + name;
      }
      return "choose at most one of " + list;
    }
    // For a requirement, the message names the given option and the one it needs that was not
    // given.
    if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr && option->count() > 0) {
      for (const CLI::Option* needed : option->get_needs()) {
        if (needed->count() == 0) {
          return option->get_name() + " is only used with " + needed->get_name();
        }
      }
    }
  }
  // A check's own message, after the option's name: "--baud: 'fast' is not a baud rate".
  return what;
}

}  // namespace

ParsedArgs ParseProgramArgs(const std::vector<std::string>& words) {
  ParsedArgs parsed;
  // The callbacks write into parsed.args. The App is destroyed when this function returns, so
  // nothing writes to it after that.
  const std::unique_ptr<CLI::App> app = Declaration(&parsed.args).Program();
  // Every error that app->exit reports is worded by RefusalLine.
  app->failure_message(
      [](const CLI::App* program, const CLI::Error& e) { return RefusalLine(*program, e); });
  // The library takes the words last first.
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app->parse(reversed);
    // Only a parse that throws nothing gives Run. Otherwise outcome keeps its default, Refused,
    // unless help was asked for.
    parsed.outcome = ParsedArgs::Outcome::Run;
  } catch (const CLI::CallForHelp& help) {
    // A word it does not know is refused even beside --help.
    if (!app->remaining().empty()) {
      parsed.text = RefusalLine(*app, help);
      return parsed;
    }
    parsed.outcome = ParsedArgs::Outcome::Help;
    parsed.text = app->help();
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    std::ostringstream err;
    // app->exit writes the failure message, RefusalLine's line, to err. Only err becomes the
    // result.
    app->exit(e, out, err);
    parsed.text = err.str();
  }
  return parsed;
}

}  // namespace tavrel::sim
