// The command line of tavrel-cli: its commands, their options, the values each accepts, and the
// help texts. Pure: reads the words it is given and nothing else.
#pragma once

#include <string>
#include <vector>

#include "detector/settings_tables.h"

namespace cli {

enum class Command { Help, Version, Detect, Set, Ports };

inline constexpr int kFirstCom = 1;
inline constexpr int kLastCom = 20;

struct Options {
  Command command = Command::Help;
  // Help: the command whose help was asked for (Detect, Set, Ports), or Help for the program's.
  Command helpFor = Command::Help;
  int comNumber = 0;                    // --port; 0 when --device names the device instead
  std::string device;                   // --device
  LineSettings chosen = kNothingFound;  // set: indices into the settings tables
  bool json = false;
  bool quiet = false;
  bool full = false;    // --full: the full scan instead of the quick one
  bool forget = false;  // --forget: drop the settings remembered for the port before the run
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

// Index into BaudRateTable / ParityCodeTable / StopBitsTable / DataBitsTable, or -1.
int ParseBaud(const std::string& text);
int ParseParity(const std::string& text);  // none, odd, even in any case
int ParseStopBits(const std::string& text);
int ParseDataBits(const std::string& text);

// The help text of the program (Command::Help) or of one command; ends with a newline.
std::string HelpText(Command command, bool deviceAllowed);

}  // namespace cli
