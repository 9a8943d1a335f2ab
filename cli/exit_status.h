// The exit statuses of tavrel-cli and what each means: the program returns the numbers, and its
// help and manual say the words, both from this one table.
#pragma once

#include <string>

namespace tavrel::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitNotFound = 1;  // not found, or the switch not confirmed
inline constexpr int kExitUsage = 2;
inline constexpr int kExitOpenFailed = 3;
inline constexpr int kExitPortLost = 4;
// Standard output could not be written, whatever the run's outcome.
inline constexpr int kExitOutputFailed = 5;
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report Ctrl+C

struct ExitStatusMeaning {
  int status;
  const char* meaning;
  // Only detect and set end with it: it comes from a run.
  bool runOnly;
  // One port's run may end with it; several ports end with the largest of these.
  bool portOutcome;
  // What detect and set add to the meaning (the trace file's part in it); null for nothing.
  const char* runAddition = nullptr;
};

inline constexpr ExitStatusMeaning kExitStatusTable[] = {
    {kExitSuccess, "success", false, true},
    {kExitNotFound, "the receiver did not answer (or not at the new settings)", true, true},
    {kExitUsage, "bad command line", false, false,
     "(also a --trace FILE that cannot be written, found before anything is sent)"},
    {kExitOpenFailed, "the port cannot be opened", true, true},
    {kExitPortLost, "the port was lost during the run, or stopped sending", true, true},
    {kExitOutputFailed, "standard output cannot be written", false, false,
     "(or, during the run, the --trace FILE)"},
    {kExitInterrupted, "interrupted by Ctrl+C (the port is closed, nothing more is sent)", true,
     false},
};

// "Exit status: 0 success; 1 the receiver ...; ... 130 interrupted by Ctrl+C (...)." for the
// commands that run a port (runs) or for those that do not.
std::string ExitStatusSentence(bool runs);

// "0, 1, 3, 4": the statuses one port's run may end with.
std::string PortOutcomeStatuses();

}  // namespace tavrel::cli
