/*
 * Builds the whole bash completion script as one string from the command line declaration, which
 * gives the CLI11 app and a map from options to their value sets. The script has three generated
 * parts. A loop finds the first command word typed before the cursor. A case on "command
 * previous-word" completes an option's value. Otherwise a case on the command picks the names and
 * words to offer. Value arms whose bash code is identical are merged into one pattern list, kept
 * in declaration order.
 */
#include "cli/completion.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "cli/command_line.h"

namespace tavrel::cli {

namespace {

// Joins with single spaces: {"a", "b"} gives "a b", and an empty vector gives "".
std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The typed word as the set's words are written, so that "com1" finds COM1 and "EV" even.
std::string CurrentWordFor(const std::vector<std::string>& words) {
  // Tells whether any character of any word passes the ctype test; the cast to unsigned char keeps
  // negative chars out of the test's valid range.
  const auto any = [&](int (*is)(int)) {
    return std::any_of(words.begin(), words.end(), [is](const std::string& w) {
      return std::any_of(w.begin(), w.end(),
                         [is](char c) { return is(static_cast<unsigned char>(c)) != 0; });
    });
  };
  // Words with capitals and no lowercase compare against the typed word upper-cased by bash,
  // all-lowercase words against it lower-cased; mixed or letterless sets compare it as typed.
  if (!any(std::islower) && any(std::isupper)) return "${cur^^}";
  if (!any(std::isupper) && any(std::islower)) return "${cur,,}";
  return "$cur";
}

// The bash that completes one value set.
std::string CompleteValue(const ValueSet& values) {
  switch (values.completion) {
    case ValueCompletion::Files:
      return "_filedir";
    case ValueCompletion::Devices:
      // An empty word is first set to /dev/, so the path completion lists device nodes; a partly
      // typed word completes as any path.
      return "[[ -z $cur ]] && cur=/dev/\n      _filedir";
    case ValueCompletion::Words:
      break;
  }
  // For words {"a", "b"} with no letters in either case this gives: mapfile -t COMPREPLY <
  // <(compgen -W "a b" -- "$cur").
  return "mapfile -t COMPREPLY < <(compgen -W \"" + Joined(values.words) + "\" -- \"" +
         CurrentWordFor(values.words) + "\")";
}

// The long names of an option: the short ones are aliases the help shows beside them.
std::vector<std::string> LongNames(const CLI::Option& option) {
  std::vector<std::string> names;
  // Only long names are offered, each prefixed with --; an option without one contributes nothing.
  for (const std::string& name : option.get_lnames()) names.push_back("--" + name);
  return names;
}

}  // namespace

std::string BashCompletionScript() {
  // Nothing is parsed here; the declaration only needs somewhere to bind its values.
  Options unused;
  const std::unique_ptr<CommandLine> line = DeclareCommandLine(&unused, true);
  const CLI::App& program = *line->app;

  std::vector<std::string> commandWords;
  for (const CLI::App* command : CommandsOf(program)) commandWords.push_back(command->get_name());

  // "command option" patterns that share one way of completing the value, in the order declared.
  std::vector<std::pair<std::string, std::vector<std::string>>> valueCases;
  // When an earlier arm already runs the same bash code, the pattern joins that arm, so two
  // file-valued options share one arm "x --a" | "x --b".
  const auto addCase = [&](const std::string& action, const std::string& pattern) {
    const auto same = std::find_if(valueCases.begin(), valueCases.end(),
                                   [&](const auto& c) { return c.first == action; });
    if (same != valueCases.end()) {
      same->second.push_back(pattern);
    } else {
      valueCases.push_back({action, {pattern}});
    }
  };
  // The empty-command arm, before any command word is typed, offers the command words and the
  // program's own long options.
  std::string optionCases = "    \"\") options=\"" + Joined(commandWords);
  for (const CLI::Option* option : OptionsOf(program)) {
    for (const std::string& name : LongNames(*option)) optionCases += " " + name;
  }
  optionCases += "\" ;;\n";
  for (const CLI::App* command : CommandsOf(program)) {
    const std::string name = command->get_name();
    std::vector<std::string> offered;
    for (const CLI::Option* option : OptionsOf(*command)) {
      const std::vector<std::string> names = LongNames(*option);
      offered.insert(offered.end(), names.begin(), names.end());
      const auto values = line->values.find(option);
      // An option without a value set still has its names offered but gets no value arm, so its
      // value falls through to the option list.
      if (values == line->values.end()) continue;
      for (const std::string& optionName : names) {
        addCase(CompleteValue(values->second), "\"" + name + " " + optionName + "\"");
      }
    }
    // An argument without a name (help's COMMAND) is offered where an option would be.
    for (const CLI::Option* argument : command->get_options()) {
      const auto values = line->values.find(argument);
      if (argument->get_positional() && values != line->values.end()) {
        offered.insert(offered.end(), values->second.words.begin(), values->second.words.end());
      }
    }
    optionCases += "    " + name + ") options=\"" + Joined(offered) + "\" ;;\n";
  }

  std::string valueCode;
  for (const auto& [action, patterns] : valueCases) {
    std::string joined;
    for (const std::string& p : patterns) joined += (joined.empty() ? "" : " | ") + p;
    // Each arm ends in return, so an option's value is never followed by the option list.
    valueCode += "    " + joined + ")\n      " + action + "\n      return\n      ;;\n";
  }

  // The alternatives of the scan's case; the first word that matches is taken as the command.
  std::string commandPattern;
  for (const std::string& word : commandWords) {
    commandPattern += (commandPattern.empty() ? "" : " | ") + word;
  }

  // The value case runs before the split test, so a --opt=value word still completes its value;
  // any other split word offers nothing.
  return "# bash completion for tavrel-cli: its commands, each command's options and their "
         "values.\n"
         "# Written when tavrel-cli is built, from the declaration of its command line\n"
         "# (cli/command_line.cpp); change that, not this file.\n"
         "_tavrel_cli() {\n"
         "  local cur prev words cword split\n"
         "  _init_completion -s || return\n"
         "\n"
         "  local command=\"\" i\n"
         "  for ((i = 1; i < cword; i++)); do\n"
         "    case ${words[i]} in\n"
         "      " +
         commandPattern +
         ")\n"
         "        command=${words[i]}\n"
         "        break\n"
         "        ;;\n"
         "    esac\n"
         "  done\n"
         "\n"
         "  case \"$command $prev\" in\n" +
         valueCode +
         "  esac\n"
         "  # --flag=...: a flag takes no value.\n"
         "  $split && return\n"
         "\n"
         "  local options\n"
         "  case $command in\n" +
         optionCases +
         "  esac\n"
         "  mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
         "} &&\n"
         "  complete -F _tavrel_cli tavrel-cli\n";
}

}  // namespace tavrel::cli
