#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string_view>

#include "cli/command_line.h"

namespace tavrel::cli {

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
  std::vector<std::string> words(args.rbegin(), args.rend());
  try {
    program.parse(words);
    result.ok = true;
  } catch (const CLI::CallForHelp&) {
    // A word before it that names no command is still refused: "frob --help" is no request
    // for help.
    if (const std::string problem = ProgramLevelProblem(program); !problem.empty()) {
      result.error = "tavrel-cli: " + problem;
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
    result.error = err.str();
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
