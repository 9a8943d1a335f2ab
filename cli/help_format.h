// The help texts of tavrel-cli, laid out from its CLI11 declaration: the usage line made from the
// options, their groups and which of them are required; the command's introduction; each group
// of options under its heading; the commands; the closing text. Wrapped to 79 columns.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace tavrel::cli {

struct CommandLine;

class HelpFormatter : public CLI::Formatter {
 public:
  // line: the declaration, for the commands' introductions; it must outlive the formatter's use.
  explicit HelpFormatter(const CommandLine* line);

  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;
  std::string make_usage(const CLI::App* app, std::string name) const override;
  std::string make_description(const CLI::App* app) const override;
  std::string make_subcommand(const CLI::App* sub) const override;
  std::string make_footer(const CLI::App* app) const override;
  std::string make_option_name(const CLI::Option* option, bool positional) const override;
  std::string make_option_opts(const CLI::Option* option) const override;
  std::string make_option_desc(const CLI::Option* option) const override;

 private:
  const CommandLine* line_;
};

// The text wrapped at spaces to lines of at most `width` (a longer word stands alone): runs of
// lines are joined into paragraphs, which blank lines separate; a line that begins with a space
// is kept as it is. No newline at the end.
std::string Wrapped(const std::string& text, std::size_t width);

}  // namespace tavrel::cli
