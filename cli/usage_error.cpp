// The failure message of the command line's declaration: one line for each refusal, naming the
// option at fault and the values it accepts, read from the declaration and from what the parse
// took, not from the library's own English.
#include "cli/command_line.h"

namespace tavrel::cli {

namespace {

const CLI::App* ParsedCommand(const CLI::App& program) {
  const std::vector<CLI::App*> parsed = program.get_subcommands();
  return parsed.empty() ? nullptr : parsed.front();
}

// Every option of an app, its sections' too, hidden and positional ones included.
std::vector<const CLI::Option*> AllOptions(const CLI::App& app) {
  std::vector<const CLI::Option*> options = app.get_options();
  for (const CLI::App* section : SectionsOf(app)) {
    const std::vector<const CLI::Option*> inner = AllOptions(*section);
    options.insert(options.end(), inner.begin(), inner.end());
  }
  return options;
}

std::string OptionList(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : OptionsOf(command)) names.push_back(option->get_name());
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

std::string PhraseOf(const CLI::Option& option, const CommandLine& line) {
  const auto found = line.values.find(&option);
  return found == line.values.end() ? std::string() : found->second.phrase;
}

// A word the command did not take: an option it does not have, or a stray argument.
std::string UnknownWord(const CLI::App& command, const std::string& word) {
  const std::string options = OptionList(command);
  const std::string known = options.empty() ? "" : " (options: " + options + ")";
  if (word.rfind("--", 0) == 0) {
    return "unknown option '" + word.substr(0, word.find('=')) + "'" + known;
  }
  return "unexpected argument '" + word + "'" + known;
}

// CLI11 puts the option's name before a check's message as "NAME: "; the checks here are worded
// to read on from the name itself ("--baud '9601': not a baud rate ..."), and from nothing for
// an argument that has no name on the line.
std::string Restyled(const std::vector<const CLI::Option*>& options, const std::string& what) {
  for (const CLI::Option* option : options) {
    const std::string prefix = option->get_name() + ": ";
    if (what.rfind(prefix, 0) != 0) continue;
    const std::string message = what.substr(prefix.size());
    return option->get_positional() ? message : option->get_name() + " " + message;
  }
  return what;
}

// The first rule of a group that the line breaks, in the order declared: how many of its
// options it takes, then its inner groups, then its required options.
std::string FirstUnmet(const CLI::App& group, const CommandLine& line) {
  const std::size_t fewest = group.get_require_option_min();
  const std::size_t most = group.get_require_option_max();
  if (fewest > 0 || most > 0) {
    const std::vector<const CLI::Option*> shown = OptionsOf(group);
    std::vector<std::string> names;
    for (const CLI::Option* option : shown) names.push_back(option->get_name());
    std::vector<std::string> given;
    for (const CLI::Option* option : AllOptions(group)) {
      if (option->count() > 0) given.push_back(option->get_name());
    }
    if (given.size() < fewest && !shown.empty()) {
      return ListPhrase(names) + " is required (" + names.front() + " " +
             PhraseOf(*shown.front(), line) + ")";
    }
    if (most > 0 && given.size() > most)
      return "give " + given[0] + " or " + given[1] + ", not both";
  }
  for (const CLI::App* inner : SectionsOf(group)) {
    if (std::string unmet = FirstUnmet(*inner, line); !unmet.empty()) return unmet;
  }
  for (const CLI::Option* option : group.get_options()) {
    if (option->get_required() && option->count() == 0) {
      return option->get_name() + " is required (" + PhraseOf(*option, line) + ")";
    }
  }
  return "";
}

std::string GivenTwice(const std::vector<const CLI::Option*>& options) {
  for (const CLI::Option* option : options) {
    if (option->count() > 1 && option->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw) {
      return option->get_name() + " is given twice";
    }
  }
  return "";
}

std::string Line(const std::string& command, const std::string& message) {
  return "tavrel-cli" + (command.empty() ? std::string() : " " + command) + ": " + message;
}

}  // namespace

std::string ProgramLevelProblem(const CLI::App& program) {
  if (const std::vector<std::string> words = program.remaining(); !words.empty()) {
    const std::string& first = words.front();
    const std::string commands = ListPhrase(CommandNames(program));
    return first.rfind('-', 0) == 0 ? "'" + first + "' before a command (" + commands + " first)"
                                    : "unknown command '" + first + "' (" + commands + ")";
  }
  const CLI::Option* version = program.get_option_no_throw("--version");
  if (version != nullptr && version->count() > 0 && ParsedCommand(program) != nullptr) {
    return "--version takes nothing after it";
  }
  return "";
}

std::string UsageErrorLine(const CLI::App& program, const CLI::Error& error,
                           const CommandLine& line) {
  if (const std::string problem = ProgramLevelProblem(program); !problem.empty()) {
    return Line("", problem);
  }
  const CLI::App* command = ParsedCommand(program);
  const CLI::App& at = command != nullptr ? *command : program;
  const std::string name = command != nullptr ? command->get_name() : "";
  // A word the command did not take comes first: what else is wrong likely follows from it.
  if (const std::vector<std::string> words = at.remaining(); command != nullptr && !words.empty()) {
    return Line(name, UnknownWord(at, words.front()));
  }
  if (const auto* refusal = dynamic_cast<const Refusal*>(&error)) {
    return Line(refusal->command(), refusal->what());
  }
  std::vector<const CLI::Option*> options = AllOptions(at);
  if (command != nullptr) {
    const std::vector<const CLI::Option*> own = program.get_options();
    options.insert(options.end(), own.begin(), own.end());
  }
  std::string message;
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
    message = Restyled(options, error.what());
  } else if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    message = FirstUnmet(at, line);
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    message = GivenTwice(options);
  }
  return Line(name, message.empty() ? error.what() : message);
}

}  // namespace tavrel::cli
