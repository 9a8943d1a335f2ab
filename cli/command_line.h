// The command line of tavrel-cli declared to CLI11, once: its commands, and each option with its
// description, its check and its group. The parse, the one-line refusals, the help texts and the
// bash completion are all read from this one declaration.
#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"

namespace tavrel::cli {

// How the completion offers an option's value.
enum class ValueCompletion { Words, Files, Devices };

// What an option's value may be.
struct ValueSet {
  // Names them in the help and in a refusal: "110, 300, ... or 38400".
  std::string phrase;
  // Offered by the completion (Words): the values themselves, or the common forms of them.
  std::vector<std::string> words;
  ValueCompletion completion = ValueCompletion::Words;
};

struct CommandLine {
  std::unique_ptr<CLI::App> app;
  // The values of each option that takes one.
  std::map<const CLI::Option*, ValueSet> values;
  // What a command's own help says first. Its CLI11 description is the one line that the
  // program's list of commands gives it.
  std::map<const CLI::App*, std::string> intros;
};

// A refusal worded in full by the declaration's own checks (a missing value, an option this
// system lacks, one trace for several ports), as against CLI11's, which the failure message
// words. command: the command that refuses ("detect"), empty for the program's own.
class Refusal : public CLI::ParseError {
 public:
  Refusal(std::string command, std::string message)
      : CLI::ParseError("Refusal", std::move(message), CLI::ExitCodes::ValidationError),
        command_(std::move(command)) {}
  const std::string& command() const { return command_; }

 private:
  std::string command_;
};

// The whole command line. A parse with it fills *into, which must outlive it. deviceAllowed:
// --device is offered (POSIX hosts); elsewhere it is refused by name and left out of the help.
std::unique_ptr<CommandLine> DeclareCommandLine(Options* into, bool deviceAllowed);

// The commands a user can name, in the order declared: "help" too, which is hidden (its group
// is empty) from the help's list of commands.
std::vector<const CLI::App*> CommandsOf(const CLI::App& program);

// "detect", "set", "ports"; empty for the others (Help, Version), which are no command words.
std::string CommandName(Command command);
// The command a word names; Command::Help for none.
Command CommandNamed(const std::string& name);

// The names of the commands the help lists: "detect", "set", "ports".
std::vector<std::string> CommandNames(const CLI::App& program);

// A command's sections: its option groups, in the order declared, each with a heading.
std::vector<const CLI::App*> SectionsOf(const CLI::App& command);

// The options shown and offered for a command or a section, in the order declared: those of its
// sections first (each one's inner group before its own), then its own; hidden ones left out.
std::vector<const CLI::Option*> OptionsOf(const CLI::App& command);

// "--quiet, -q": the long names first, as the help and the refusals write them.
std::string OptionNames(const CLI::Option& option);

// "a, b or c".
std::string ListPhrase(const std::vector<std::string>& words);

// What is wrong before any command is looked at: a word before the command (or one that names
// none), or --version with more after it. Empty when nothing is.
std::string ProgramLevelProblem(const CLI::App& program);

// The one line that a refused command line gets, "tavrel-cli detect: --port 'x': not a port
// (...)", without a newline: the failure message of the declaration.
std::string UsageErrorLine(const CLI::App& program, const CLI::Error& error,
                           const CommandLine& line);

}  // namespace tavrel::cli
