#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string_view>

#include "cli/command_line.h"
#include "present/printable_text.h"

namespace tavrel::cli {

using present::PrintableText;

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

// CLI11 (2.1) takes an empty word for the name of one of the option groups, which have none,
// never for a value, and with more words after it never returns. So an empty word after an
// option that takes a value is left out, and the option is refused as one without its value;
// any other empty word is handed on as a word that no one types, which is refused as any stray
// word would be, and shown as '' in the refusal.
const std::string kStrayEmptyWord = "\x01";

std::vector<std::string> WordsForTheParser(const CLI::App& program,
                                           const std::vector<std::string>& args) {
  std::vector<std::string> words;
  const CLI::App* at = &program;
  bool valueNext = false;  // the word before is an option whose value may follow
  bool optionsEnded = false;
  for (const std::string& word : args) {
    if (word.empty()) {
      if (!valueNext) words.push_back(kStrayEmptyWord);
      valueNext = false;
      continue;
    }
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
      valueNext = false;
    } else if (!optionsEnded && word.front() == '-' && word.size() > 1) {
      const CLI::Option* option = at->get_option_no_throw(word.substr(0, word.find('=')));
      valueNext = word.find('=') == std::string::npos && option != nullptr &&
                  option->get_expected_max() > 0;
    } else {
      if (!valueNext && at == &program) {
        for (const CLI::App* command : CommandsOf(program)) {
          if (command->get_name() == word) at = command;
        }
      }
      valueNext = false;
    }
    words.push_back(word);
  }
  return words;
}

// The refusal as it is shown: each stray empty word as '' (unless the line itself holds the word
// that stands for them), and the words it quotes with their control characters replaced, so
// that it stays one line and a typed escape sequence does not act on the terminal.
std::string RefusalShown(std::string text, const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), kStrayEmptyWord) != args.end()) {
    return PrintableText(text);
  }
  const std::string marked = "'" + kStrayEmptyWord + "'";
  for (std::size_t at = text.find(marked); at != std::string::npos; at = text.find(marked, at)) {
    text.replace(at, marked.size(), "''");
  }
  return PrintableText(text);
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

ParseResult ParseCommandLine(const std::vector<std::string>& args, bool deviceAllowed) {
  ParseResult result;
  const std::unique_ptr<CommandLine> line = DeclareCommandLine(&result.options, deviceAllowed);
  CLI::App& program = *line->app;
  // The library takes the words last first.
  const std::vector<std::string> given = WordsForTheParser(program, args);
  std::vector<std::string> words(given.rbegin(), given.rend());
  try {
    program.parse(words);
    result.ok = true;
  } catch (const CLI::CallForHelp&) {
    // A word before it that names no command is still refused: "frob --help" is no request
    // for help.
    if (const std::string problem = ProgramLevelProblem(program); !problem.empty()) {
      result.error = RefusalShown("tavrel-cli: " + problem, args);
      return result;
    }
    const std::vector<CLI::App*> parsed = program.get_subcommands();
    result.options = Options{};
    result.options.command = Command::Help;
    result.options.helpFor =
        parsed.empty() ? Command::Help : CommandNamed(parsed.front()->get_name());
    result.ok = true;
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    std::ostringstream err;
    program.exit(e, out, err);
    result.error = RefusalShown(err.str(), args);
  }
  return result;
}

std::string HelpText(Command command, bool deviceAllowed) {
  Options unused;
  const std::unique_ptr<CommandLine> line = DeclareCommandLine(&unused, deviceAllowed);
  const std::string name = CommandName(command);
  return name.empty() ? line->app->help() : line->app->get_subcommand(name)->help();
}

}  // namespace tavrel::cli
