// The command line of tavrel-sim, declared to CLI11 once: each option with its description, its
// check and its group. The parse, the refusals and the help text all come from that declaration.
#pragma once

#include <string>
#include <vector>

#include "sim/simulator.h"

namespace tavrel::sim {

inline constexpr int kExitEnded = 0;
inline constexpr int kExitFailure = 1;  // the pseudo-terminal, the link or the log cannot be made
inline constexpr int kExitUsage = 2;    // bad options or unusable settings

// What the program is asked to do.
struct ProgramArgs {
  Options options;
  int com = 0;            // --com: offer the receiver as COM n; 0: not
  std::string configDir;  // --config-dir: the folder whose tavrel/ports gets the link
  bool printPath = false;
  std::string logPath;  // --log: a file, "-" for standard error, empty for none
};

struct ParsedArgs {
  enum class Outcome { Run, Help, Refused };
  Outcome outcome = Outcome::Refused;
  ProgramArgs args;
  // Help: the help text. Refused: what is wrong, one line without "tavrel-sim: " or a newline.
  std::string text;
};

// words: the arguments after the program's name.
ParsedArgs ParseProgramArgs(const std::vector<std::string>& words);

}  // namespace tavrel::sim
