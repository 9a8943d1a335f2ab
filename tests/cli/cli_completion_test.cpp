// tavrel-cli's bash completion as the build writes it, run by bash with bash-completion loaded,
// the way readline calls it: COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT set, then the
// function, then COMPREPLY read back. What it must offer is read from the command line's
// declaration (every command, every option, the values of each) and, for the options that an
// older hand-written script had lost and the settings' values, from fixed lists and the tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "detector/settings_tables.h"

namespace tavrel::cli {

using namespace tavrel::detector;

namespace {

namespace fs = std::filesystem;

const char kBashCompletion[] = "/usr/share/bash-completion/bash_completion";

std::string Quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The words of a line as bash hands them to a completion function: split at spaces, with "="
// a word of its own (it is in COMP_WORDBREAKS); a line that ends in a space has an empty word
// last.
std::vector<std::string> CompWords(const std::string& line) {
  std::vector<std::string> words(1);
  for (char c : line) {
    if (c == ' ') {
      if (!words.back().empty()) words.emplace_back();
    } else if (c == '=') {
      if (!words.back().empty()) words.emplace_back();
      words.back() = "=";
      words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  return words;
}

class CliCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kBashCompletion)) << "bash-completion is not installed";
    ASSERT_TRUE(fs::exists(TAVREL_CLI_COMPLETION)) << TAVREL_CLI_COMPLETION;
    char dir[] = "/tmp/tavrel-completion-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // What the completion offers for the line typed so far (the cursor at its end), sorted.
  std::vector<std::string> Offered(const std::string& line) {
    const std::vector<std::string> words = CompWords(line);
    std::string script = "source " + Quoted(kBashCompletion) + "\nsource " +
                         Quoted(TAVREL_CLI_COMPLETION) + "\ncd " + Quoted(dir_) +
                         "\nCOMP_LINE=" + Quoted(line) + "\nCOMP_POINT=${#COMP_LINE}\nCOMP_WORDS=(";
    for (const std::string& word : words) script += " " + Quoted(word);
    script += " )\nCOMP_CWORD=" + std::to_string(words.size() - 1) + "\n_tavrel_cli tavrel-cli " +
              Quoted(words.back()) + " " + Quoted(words[words.size() - 2]) +
              "\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const std::string path = dir_ + "/complete.sh";
    std::ofstream(path) << script;
    FILE* bash = popen(("bash --norc --noprofile " + Quoted(path) + " 2>&1").c_str(), "r");
    EXPECT_NE(bash, nullptr);
    if (bash == nullptr) return {};
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, bash)) > 0;)
      out.append(buffer, n);
    EXPECT_EQ(pclose(bash), 0) << out;
    std::vector<std::string> offered;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      if (end > start) offered.push_back(out.substr(start, end - start));
    }
    std::sort(offered.begin(), offered.end());
    return offered;
  }

  static std::vector<std::string> Sorted(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    return words;
  }

  std::string dir_;
};

std::vector<std::string> LongNames(const CLI::Option& option) {
  std::vector<std::string> names;
  for (const std::string& name : option.get_lnames()) names.push_back("--" + name);
  return names;
}

TEST_F(CliCompletion, OffersEveryCommandAndEveryOptionOfEach) {
  Options unused;
  const std::unique_ptr<CommandLine> line = DeclareCommandLine(&unused, true);
  std::vector<std::string> top;
  for (const CLI::App* command : CommandsOf(*line->app)) top.push_back(command->get_name());
  for (const CLI::Option* option : OptionsOf(*line->app)) {
    for (const std::string& name : LongNames(*option)) top.push_back(name);
  }
  EXPECT_EQ(Offered("tavrel-cli "), Sorted(top));

  for (const CLI::App* command : CommandsOf(*line->app)) {
    std::vector<std::string> names;
    for (const CLI::Option* option : OptionsOf(*command)) {
      for (const std::string& name : LongNames(*option)) names.push_back(name);
    }
    if (names.empty()) continue;  // help takes a command's name, below
    EXPECT_EQ(Offered("tavrel-cli " + command->get_name() + " --"), Sorted(names))
        << command->get_name();
    // Later on the line too, after an option and its value.
    EXPECT_EQ(Offered("tavrel-cli " + command->get_name() + " --json --"), Sorted(names))
        << command->get_name();
  }
}

// The options that a hand-written completion once stopped offering, by name.
TEST_F(CliCompletion, OffersTheRunOptionsByName) {
  for (const char* command : {"detect", "set"}) {
    const std::vector<std::string> offered = Offered(std::string("tavrel-cli ") + command + " --");
    for (const char* name : {"--port", "--device", "--all", "--jobs", "--full", "--forget",
                             "--json", "--quiet", "--trace", "--help"}) {
      EXPECT_NE(std::find(offered.begin(), offered.end(), name), offered.end())
          << command << " " << name;
    }
  }
  EXPECT_EQ(Offered("tavrel-cli ports --"), (std::vector<std::string>{"--help", "--json"}));
  EXPECT_EQ(Offered("tavrel-cli help "), (std::vector<std::string>{"detect", "ports", "set"}));
}

TEST_F(CliCompletion, OffersTheValuesOfEachOption) {
  Options unused;
  const std::unique_ptr<CommandLine> line = DeclareCommandLine(&unused, true);
  int checked = 0;
  for (const CLI::App* command : CommandsOf(*line->app)) {
    for (const CLI::Option* option : OptionsOf(*command)) {
      const auto values = line->values.find(option);
      if (values == line->values.end() || values->second.completion != ValueCompletion::Words) {
        continue;
      }
      const std::string typed = "tavrel-cli " + command->get_name() + " " + option->get_name();
      EXPECT_EQ(Offered(typed + " "), Sorted(values->second.words)) << typed;
      EXPECT_EQ(Offered(typed + "="), Sorted(values->second.words)) << typed << "=";
      ++checked;
    }
  }
  EXPECT_GE(checked, 6);  // --port and --jobs twice, --baud, --parity, --stop, --data

  std::vector<std::string> bauds;
  for (std::int32_t baud : BaudRateTable) bauds.push_back(std::to_string(baud));
  EXPECT_EQ(Offered("tavrel-cli set --port 3 --baud "), Sorted(bauds));
  EXPECT_EQ(Offered("tavrel-cli set --parity "), Sorted({"none", "odd", "even"}));
  EXPECT_EQ(Offered("tavrel-cli set --stop "), Sorted({"1", "2"}));
}

TEST_F(CliCompletion, ValuesInAnyCaseAndNoneForAFlag) {
  EXPECT_EQ(Offered("tavrel-cli detect --port com1"),
            Sorted({"COM1", "COM10", "COM11", "COM12", "COM13", "COM14", "COM15", "COM16", "COM17",
                    "COM18", "COM19"}));
  EXPECT_EQ(Offered("tavrel-cli set --parity=EV"), (std::vector<std::string>{"even"}));
  EXPECT_EQ(Offered("tavrel-cli detect --jobs 3"),
            Sorted({"3", "30", "31", "32", "33", "34", "35", "36", "37", "38", "39"}));
  EXPECT_TRUE(Offered("tavrel-cli detect --json=").empty());
}

TEST_F(CliCompletion, FileNamesForTheTrace) {
  std::ofstream(dir_ + "/scan.txt") << "";
  std::ofstream(dir_ + "/other.txt") << "";
  EXPECT_EQ(Offered("tavrel-cli detect --port 3 --trace sc"),
            (std::vector<std::string>{"scan.txt"}));
  EXPECT_EQ(Offered("tavrel-cli set --trace=o"), (std::vector<std::string>{"other.txt"}));
}

}  // namespace
}  // namespace tavrel::cli
