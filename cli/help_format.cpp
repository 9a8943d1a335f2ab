/*
 * Lays out CLI11 help pages by overriding the Formatter's parts. make_help joins the usage, the
 * description, each option section under its group heading, the shown commands, the app's own
 * options and the footer. Usage items come from the option groups and wrap at 79 columns, with
 * continuation lines indented under the first item. Texts go through Wrapped; those beside the
 * name column wrap at 79 minus 18. An introduction in the CommandLine's intros map replaces an
 * app's description.
 */
#include "cli/help_format.h"

#include <sstream>

#include "cli/command_line.h"

namespace tavrel::cli {

namespace {

constexpr std::size_t kWidth = 79;
constexpr std::size_t kColumn = 18;

// Flags expect at most zero values, so only options with a maximum above zero show a type name.
bool TakesValue(const CLI::Option& option) { return option.get_expected_max() > 0; }

// "--port P...", "--all": as the usage line writes an option.
std::string UsageOf(const CLI::Option& option) {
  std::string out = option.get_name();
  if (TakesValue(option)) {
    out += " " + option.get_type_name();
    if (option.get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll) out += "...";
  }
  return out;
}

// A group whose options exclude one another, "(a | b | c)", or its options one by one, each in
// brackets unless it is required.
void AppendUsage(const CLI::App& group, std::vector<std::string>* items) {
  // A group with a required minimum or maximum count is shown as one choice: required gives "(--a
  // | --b)", optional "[--a | --b]".
  if (group.get_require_option_min() > 0 || group.get_require_option_max() > 0) {
    std::string choice;
    for (const CLI::Option* option : OptionsOf(group)) {
      choice += (choice.empty() ? "" : " | ") + UsageOf(*option);
    }
    const bool required = group.get_require_option_min() > 0;
    items->push_back((required ? "(" : "[") + choice + (required ? ")" : "]"));
    return;
  }
  for (const CLI::App* inner : SectionsOf(group)) AppendUsage(*inner, items);
  for (const CLI::Option* option : group.get_options()) {
    // An empty group name is how CLI11 hides an option from help, so it is left out of the usage
    // too.
    if (option->get_group().empty()) continue;
    items->push_back(option->get_required() ? UsageOf(*option) : "[" + UsageOf(*option) + "]");
  }
}

// The options of the app itself, outside its groups: --help, and the program's --version.
std::vector<const CLI::Option*> OwnOptions(const CLI::App& app) {
  return app.get_options([](const CLI::Option* option) {
    return !option->get_group().empty() && option->nonpositional();
  });
}

}  // namespace

// Descriptions start at column 18, matching the widths kWidth - kColumn used to wrap them.
HelpFormatter::HelpFormatter(const CommandLine* line) : line_(line) { column_width(kColumn); }

std::string HelpFormatter::make_help(const CLI::App* app, std::string name,
                                     CLI::AppFormatMode) const {
  std::string out = make_usage(app, name) + make_description(app);
  for (const CLI::App* section : SectionsOf(*app)) {
    out += "\n" + section->get_group() + ":\n";
    for (const CLI::Option* option : OptionsOf(*section)) out += make_option(option, false);
  }
  std::string commands;
  for (const CLI::App* command : CommandsOf(*app)) {
    // Commands with an empty group are hidden and not listed.
    if (!command->get_group().empty()) commands += make_subcommand(command);
  }
  if (!commands.empty()) out += "\nCommands:\n" + commands;
  std::string own;
  for (const CLI::Option* option : OwnOptions(*app)) own += make_option(option, false);
  if (!own.empty()) out += "\n" + own;
  return out + make_footer(app);
}

std::string HelpFormatter::make_usage(const CLI::App* app, std::string) const {
  // Walks up the parents to prefix their names, e.g. "tavrel-cli set".
  std::string path = app->get_name();
  for (const CLI::App* parent = app->get_parent(); parent != nullptr;
       parent = parent->get_parent()) {
    path = parent->get_name() + " " + path;
  }
  std::vector<std::string> items;
  // An app with commands shows a fixed "COMMAND [OPTIONS]" in place of its groups.
  if (!CommandsOf(*app).empty()) {
    items = {"COMMAND", "[OPTIONS]"};
  } else {
    for (const CLI::App* section : SectionsOf(*app)) AppendUsage(*section, &items);
  }
  const std::string head = "Usage: " + path + " ";
  std::string out = head;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      // lineStart marks where the current line begins, so only its length counts; an overflowing
      // item starts a new line padded to the width of "Usage: path ".
      if (out.size() - lineStart + 1 + items[i].size() > kWidth) {
        out += "\n";
        lineStart = out.size();
        out += std::string(head.size(), ' ');
      } else {
        out += " ";
      }
    }
    out += items[i];
  }
  return out + "\n";
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
  const auto intro = line_->intros.find(app);
  const std::string text = intro != line_->intros.end() ? intro->second : app->get_description();
  return text.empty() ? "" : "\n" + Wrapped(text, kWidth) + "\n";
}

std::string HelpFormatter::make_subcommand(const CLI::App* sub) const {
  std::stringstream out;
  // The name fills an 18-column field and the description is wrapped to the remaining 61 columns.
  CLI::detail::format_help(out, sub->get_name(), Wrapped(sub->get_description(), kWidth - kColumn),
                           kColumn);
  return out.str();
}

std::string HelpFormatter::make_footer(const CLI::App* app) const {
  std::string footer = app->get_footer();
  while (!footer.empty() && footer.back() == '\n') footer.pop_back();
  return footer.empty() ? "" : "\n" + Wrapped(footer, kWidth) + "\n";
}

std::string HelpFormatter::make_option_name(const CLI::Option* option, bool) const {
  return OptionNames(*option);
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
  return TakesValue(*option) ? " " + option->get_type_name() : "";
}

std::string HelpFormatter::make_option_desc(const CLI::Option* option) const {
  return Wrapped(option->get_description(), kWidth - kColumn);
}

std::string Wrapped(const std::string& text, std::size_t width) {
  std::string out;
  std::string line;
  const auto endLine = [&] {
    if (!line.empty()) out += line + "\n";
    line.clear();
  };
  const auto paragraph = [&](const std::string& words) {
    std::istringstream in(words);
    for (std::string word; in >> word;) {
      // A word longer than the width still goes on its own empty line rather than being split.
      if (!line.empty() && line.size() + 1 + word.size() > width) endLine();
      line += (line.empty() ? "" : " ") + word;
    }
    endLine();
  };
  std::string run;
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) {
    // Non-blank lines that do not begin with a space gather into one paragraph; a blank or
    // indented line flushes it and is copied unchanged.
    if (!l.empty() && l[0] != ' ') {
      run += (run.empty() ? "" : " ") + l;
      continue;
    }
    paragraph(run);
    run.clear();
    out += l + "\n";
  }
  paragraph(run);
  // Drops the last newline, so the result never ends with one.
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace tavrel::cli
