// The command line of tavrel-cli as the program sees it: the Options a line asks for, or the one
// line that refuses it, and the help texts. Declared once, to CLI11, in command_line.cpp. Pure:
// reads the words it is given and nothing else.
#pragma once

#include <string>
#include <vector>

#include "detector/settings_tables.h"

namespace tavrel::cli {

enum class Command { Help, Version, Detect, Set, Ports };

inline constexpr int kFirstCom = 1;
inline constexpr int kLastCom = 20;

struct Options {
  Command command = Command::Help;
  // Help: the command whose help was asked for (Detect, Set, Ports), or Help for the program's.
  Command helpFor = Command::Help;
  int comNumber = 0;  // --port; 0 when --device names the device instead
  // Every port that --port named, in port order, each once (comNumber is the first).
  std::vector<int> comNumbers;
  // --all: every port whose device is present (found when the run starts).
  bool all = false;
  // The ports are reported as a set, one line or JSON object each: --all, a range, or --port
  // given more than once. A single --port P reports as a single port.
  bool manyPorts = false;
  int jobs = 0;        // --jobs: at most this many runs at once; 0: no limit
  std::string device;  // --device
  detector::LineSettings chosen = detector::kNothingFound;  // set: indices into the settings tables
  bool json = false;
  bool quiet = false;
  bool full = false;    // --full: the full scan instead of the quick one
  bool forget = false;  // --forget: drop the settings remembered for the port before the run
  std::string trace;    // --trace: the file that the wire trace goes to; empty for none
};

struct ParseResult {
  bool ok = false;
  Options options;
  std::string error;  // one line, without a trailing newline, when !ok
};

// args are the words after the program's name. deviceAllowed: whether --device is offered
// (POSIX hosts).
ParseResult ParseCommandLine(const std::vector<std::string>& args, bool deviceAllowed);

// "COM3", "COM 3", "com3", "3" (1..20): the number, or 0 when the text names no such port.
int ParsePortText(const std::string& text);

// A port or a range of ports: "3", "COM3", "1-8", "COM1-COM8", "com 1-com 8". Sets first and
// last (equal for one port); false when the text is neither, or the range runs downward.
bool ParsePortRange(const std::string& text, int* first, int* last);

// The largest value --jobs takes: as many runs as the serial library has ports.
inline constexpr int kMaxJobs = 40;

// The help text of the program (Command::Help) or of one command; ends with a newline.
std::string HelpText(Command command, bool deviceAllowed);

}  // namespace tavrel::cli
