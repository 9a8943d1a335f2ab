// Feeds tavrel-cli's command line arbitrary words (the input cut at each NUL byte) and checks
// what must hold for any line a user or a script could type:
//   - the parse returns: no exception leaves it, whatever the words;
//   - a refusal is one line that names the program, with no control character in it;
//   - a line that is taken asks for something the program can do: the ports it names are
//     ascending, each once and in range, the first is the port, jobs within their bounds, new
//     settings (set) a combination of the tables, --device only where it is offered.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/options.h"
#include "detector/scan_plan.h"

namespace cli = tavrel::cli;
using namespace tavrel::detector;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckTaken(const cli::Options& o, bool deviceAllowed) {
  using cli::Command;
  if (!deviceAllowed) Check(o.device.empty());
  // No word holds a NUL (the input is cut at them), so none may appear in what was taken.
  Check(o.device.find('\0') == std::string::npos && o.trace.find('\0') == std::string::npos);
  Check(o.jobs >= 0 && o.jobs <= cli::kMaxJobs);
  Check(std::is_sorted(o.comNumbers.begin(), o.comNumbers.end()));
  Check(std::adjacent_find(o.comNumbers.begin(), o.comNumbers.end()) == o.comNumbers.end());
  for (int n : o.comNumbers) Check(n >= cli::kFirstCom && n <= cli::kLastCom);
  if (o.command == Command::Detect || o.command == Command::Set) {
    // Exactly one of --port, --device and --all says which ports run.
    const int choices =
        (o.comNumbers.empty() ? 0 : 1) + (o.device.empty() ? 0 : 1) + (o.all ? 1 : 0);
    Check(choices == 1);
    Check(o.comNumber == (o.comNumbers.empty() ? 0 : o.comNumbers.front()));
    Check(!o.manyPorts || o.all || !o.comNumbers.empty());
    Check(!o.manyPorts || o.trace.empty());
    Check(o.all || o.comNumbers.size() <= 1 || o.manyPorts);
    if (o.command == Command::Set) Check(IsCombination(o.chosen));
  }
  if (o.command == Command::Help) {
    Check(o.helpFor == Command::Help || o.helpFor == Command::Detect || o.helpFor == Command::Set ||
          o.helpFor == Command::Ports);
  }
}

void ParseAndCheck(const std::vector<std::string>& args, bool deviceAllowed) {
  cli::ParseResult parsed;
  try {
    parsed = cli::ParseCommandLine(args, deviceAllowed);
  } catch (...) {
    std::abort();
  }
  if (parsed.ok) {
    Check(parsed.error.empty());
    CheckTaken(parsed.options, deviceAllowed);
  } else {
    Check(!parsed.error.empty());
    Check(parsed.error.rfind("tavrel-cli", 0) == 0);
    Check(parsed.error.find('\n') == std::string::npos);
    Check(parsed.error.find('\0') == std::string::npos);
    // The words it quotes are shown without their control characters.
    Check(std::none_of(parsed.error.begin(), parsed.error.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  std::vector<std::string> args;
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    if (input[i] == 0) {
      args.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(input[i]);
    }
  }
  if (size > 0) args.push_back(word);
  ParseAndCheck(args, true);
  ParseAndCheck(args, false);
  return 0;
}
